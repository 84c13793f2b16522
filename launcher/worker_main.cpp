// zelvora-worker: the lean worker executable (PDF core, validator and checks only).
#include "worker/worker_loop.hpp"

// jemalloc reads this at start-up. A worker builds one large object graph in a burst; backing
// it with huge pages (where the system allows them on request) saves most of the page faults,
// about a third of the time of a long document's tag tree.
extern "C" const char *malloc_conf = "thp:always,metadata_thp:always";

int main(int argc, char **argv) {
  return zelvora::services::worker_main(argc, argv, zelvora::services::default_job_table());
}
