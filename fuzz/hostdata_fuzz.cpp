// Fuzz target: the configuration and the tables. Sections 0-4 are CONFIG.DAT and the tables
// SUBS.DAT, DIRS.DAT, CHAINS.DAT and GFILE.DAT (written in DATA\, where the seeds' configuration
// points); they are loaded as the programs load them and both configuration reports are made
// from them.
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "hostdata/hostdata.h"
#include "reports/halmeck.h"
#include "reports/tesmik.h"
#include "tests/fixture/board.h"

namespace {

using fuzzing::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<fixture::Bytes> sections = fuzzing::read_sections({data, size});
  fixture::TempTree tree;
  // The relative names below resolve against the current directory, so this must come before the
  // first put_file.
  fixture::ChangeDir in(tree.root());
  const char* names[] = {"CONFIG.DAT", "DATA/SUBS.DAT", "DATA/DIRS.DAT", "DATA/CHAINS.DAT",
                         "DATA/GFILE.DAT"};
  // The names stand in section order, which the seed maker follows as well. A section the input
  // lacks becomes an empty file, so all five exist whatever the input.
  for (size_t i = 0; i < 5; ++i) fuzzing::put_file(names[i], fuzzing::section(sections, i));

  hostdata::HostConfig syscfg;
  platform::Failure failed;
  require(hostdata::load_config(syscfg, failed), "CONFIG.DAT is there");
  hostdata::Table subs;
  // A table that fails to load is an accepted outcome, not a failed property, so the input just
  // ends here.
  if (!hostdata::load_subboards(syscfg, subs, failed)) return 0;
  require(subs.count <= hostdata::kSubCapacity, "no more records than the table holds");
  // Checked before the loop, which trusts the count: with it, every record(i) below lies inside
  // the loaded bytes.
  require(subs.bytes.size() >= subs.count * hostdata::kSubRecordSize, "whole records");
  for (size_t i = 0; i < subs.count; ++i) {
    auto sub = subs.record(i);
    require(hostdata::sub_file_name(sub).size() <= 10, "a stem ends before offset 51");
    require(hostdata::sub_name(sub).size() <= hostdata::kSubRecordSize, "a name ends in its record");
  }
  // This report needs only the configuration and the subboards, so it is made before the other
  // tables can end the run.
  std::string halmeck = reports::halmeck_report(syscfg, subs);
  require(!halmeck.empty(), "halmeck's report has its heading");

  reports::TesmikTables t;
  // The directory comes from the configuration under test, so changed CONFIG.DAT bytes can point
  // the loads away from DATA/.
  std::string_view dir = hostdata::data_directory(syscfg);
  // Loading stops at the first table that fails, and the second report is then not made, since it
  // takes all the tables together.
  if (!hostdata::load_table(dir, "DIRS.DAT", reports::kDirRecordSize, reports::kDirCapacity,
                            t.dirs, failed) ||
      !hostdata::load_table(dir, "CHAINS.DAT", reports::kChainRecordSize,
                            reports::kChainCapacity, t.chains, failed) ||
      !hostdata::load_table(dir, "GFILE.DAT", reports::kGfileRecordSize, reports::kGfileCapacity,
                            t.gfiles, failed))
    return 0;
  t.subs = subs;
  std::string tesmik = reports::tesmik_report(syscfg, t);
  require(!tesmik.empty(), "tesmik's report has its heading");
  return 0;
}
