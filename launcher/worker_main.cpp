// zelvora-worker: the lean worker executable (PDF core, validator and checks only).
#include "worker/worker_loop.hpp"

#include <malloc.h>

int main(int argc, char **argv) {
  // A worker lives for one job and allocates in bursts: keep freed memory instead of handing
  // it back and faulting it in again.
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  return zelvora::services::worker_main(argc, argv, zelvora::services::default_job_table());
}
