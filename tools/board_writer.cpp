// Writing the sample board's image into a directory: only into a new or empty one, each file
// created afresh, every write and close checked.
#include <system_error>

#include "platform/dos_file.h"
#include "tools/sample_board.h"

namespace sample {

namespace fs = std::filesystem;

namespace {

bool fail(std::string& error, const std::string& what, const fs::path& path) {
  error = what + " " + path.string();
  return false;
}

bool write_file(const fs::path& path, const fixture::Bytes& bytes, std::string& error) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(error, "cannot make the directory of", path);
  platform::File f = platform::open_host_file(path.string(), platform::Access::create_exclusive);
  if (!f.is_open()) return fail(error, "cannot create", path);
  if (f.write(bytes)) return fail(error, "cannot write", path);
  if (f.close()) return fail(error, "cannot close", path);
  return true;
}

}  // namespace

bool write_board(const fs::path& dir, const BoardImage& image, std::string& error) {
  std::error_code ec;
  if (fs::exists(dir, ec) && !(fs::is_directory(dir, ec) && fs::is_empty(dir, ec)))
    return fail(error, "will not write over what is in", dir);
  fs::create_directories(dir, ec);
  if (ec) return fail(error, "cannot make", dir);
  for (const auto& [rel, bytes] : image)
    if (!write_file(dir / rel, bytes, error)) return false;
  return true;
}

}  // namespace sample
