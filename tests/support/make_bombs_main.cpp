// Writes the files of bomb_pdfs() and odd_pdfs() into a folder: make-bomb-pdfs FOLDER
#include "bomb_pdfs.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>

// Exits with 2 on a wrong argument count, 1 at the first file that fails to write, and 0 after
// printing each written path.
int main(int argc, char **argv) {
  if (argc != 2) {
    std::cerr << "Aufruf: make-bomb-pdfs ORDNER\n";
    return 2;
  }
  const std::filesystem::path folder(argv[1]);
  std::error_code ec;
  // A failure to create the folder is swallowed here and reported by the write check below.
  std::filesystem::create_directories(folder, ec);
  auto files = zelvora::test::bomb_pdfs();
  for (auto &odd : zelvora::test::odd_pdfs()) {
    files.push_back(std::move(odd));
  }
  for (const auto &bomb : files) {
    const auto path = folder / (bomb.name + ".pdf");
    std::ofstream out(path, std::ios::binary);
    out << bomb.bytes;
    if (!out) {
      std::cerr << "nicht geschrieben: " << path << '\n';
      return 1;
    }
    std::cout << path.string() << '\n';
  }
  return 0;
}
