// The pack journal: encoding and decoding its records (and the plan of the earlier kind), and writing, cancelling and reading
// the file. The layout and what each state means are in pack_journal.h.
#include "packer/journal/pack_journal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include "packer/store/checksum.h"
#include "packer/store/not_owned.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/endian.h"

namespace packer {

namespace {

// Turns a pack's plan, its dropped names and its commit into records laid end to end in one file,
// and reads them back into a journal state. A record is a four-letter kind, a length, the payload
// and a CRC, so a cut-off write is told from a whole one. write_plan sets plan_bytes, write_drop
// moves it on, and write_commit and cancel_commit write at that offset, so callers must carry it
// from call to call. decode_journal walks the same order and stops at the first record that does
// not hold.
constexpr std::string_view kPlanKind = "PKJQ";
constexpr std::string_view kWholeSumPlanKind = "PKJP";  // a plan written before data-file sums
constexpr std::string_view kCommitKind = "PKJC";
constexpr std::string_view kLargeCommitKind = "PKJL";  // a commit with 64-bit body lengths
constexpr std::string_view kDropKind = "PKJD";
// Four bytes of kind and four of payload length.
constexpr size_t kHeaderBytes = 8;
constexpr size_t kCrcBytes = 4;
// One type byte and a 32-bit number, as encode_plan writes them.
constexpr size_t kBodyFileBytes = 5;
constexpr uint8_t kDropOldDataFile = 0x01;
// Body types are 0 or 1, so the top bit of the byte is free for this mark.
constexpr uint8_t kLinkedBody = 0x80;  // a new body file's type byte: a hard link
// The plan holds the stem's length in one byte.
constexpr size_t kMaxStem = 255;
static_assert(kMaxJournalBodies * kPostSize + kPostSize <= kMaxJournalIndexBytes);

// Appends fields to a growing record.
void put8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }
void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.resize(out.size() + 2);
  platform::write16le(out, out.size() - 2, v);
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  out.resize(out.size() + 4);
  platform::write32le(out, out.size() - 4, v);
}

// Low half first, so the eight bytes are little-endian as a whole; get64 reads them in the same
// order.
void put64(std::vector<uint8_t>& out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v));
  put32(out, static_cast<uint32_t>(v >> 32));
}

// A data-file sum as the plan holds it (pack_journal.h).
void put_data_sum(std::vector<uint8_t>& out, const DataSum& sum) {
  // An absent file is written with every field 0, and get_data_sum refuses any other form of
  // absence. The fields take 17 bytes either way.
  put8(out, sum.present ? 1 : 0);
  put64(out, sum.present ? sum.size : 0);
  put32(out, sum.present ? sum.tables_crc : 0);
  put32(out, sum.present ? sum.blocks_crc : 0);
}

void put_sum(std::vector<uint8_t>& out, const FileSum& sum) {
  put8(out, sum.present ? 1 : 0);
  put32(out, sum.present ? sum.size : 0);
  put32(out, sum.present ? sum.crc : 0);
}

std::vector<uint8_t> make_record(std::string_view kind, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out(kind.begin(), kind.end());
  put32(out, static_cast<uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  // The CRC covers kind, length and payload, and is worked out before put32 grows the record. A
  // 5-byte payload makes a record of 4 + 4 + 5 + 4 = 17 bytes.
  put32(out, crc32(out));
  return out;
}

// The payload of the record of `kind` at the start of `bytes`, and the record's whole length;
// false when there is no whole record of that kind with a matching CRC.
bool take_record(std::span<const uint8_t> bytes, std::string_view kind,
                 std::span<const uint8_t>& payload, size_t& record_bytes) {
  // Besides refusing a stub, this keeps the subtraction two checks below from wrapping.
  if (bytes.size() < kHeaderBytes + kCrcBytes) return false;
  if (!std::equal(kind.begin(), kind.end(), bytes.begin())) return false;
  uint32_t length = platform::read32le(bytes, 4);
  // The length comes from the file and may be anything. It is compared with the room left, not
  // added to an offset, so a huge value cannot overflow.
  if (length > bytes.size() - kHeaderBytes - kCrcBytes) return false;
  size_t body = kHeaderBytes + length;
  if (platform::read32le(bytes, body) != crc32(bytes.first(body))) return false;
  payload = bytes.subspan(kHeaderBytes, length);
  record_bytes = body + kCrcBytes;
  return true;
}

// A reader of payload fields that stops for good at the first one past the end.
struct FieldReader {
  std::span<const uint8_t> bytes;
  size_t at = 0;
  bool ok = true;

  // `at` never passes the end, so the subtraction cannot wrap. Once `ok` is false it stays false
  // and the getters return 0 or an empty span, which lets the decoders read on and test finished()
  // at the end. It only tests for room and does not advance.
  bool has(size_t n) {
    if (ok && n > bytes.size() - at) ok = false;
    return ok;
  }
  uint8_t get8() {
    if (!has(1)) return 0;
    return platform::read8(bytes, at++);
  }
  uint16_t get16() {
    if (!has(2)) return 0;
    at += 2;
    return platform::read16le(bytes, at - 2);
  }
  uint32_t get32() {
    if (!has(4)) return 0;
    at += 4;
    return platform::read32le(bytes, at - 4);
  }
  // The span is a view into the record's bytes, so decoders copy what they keep.
  std::span<const uint8_t> get_bytes(size_t n) {
    if (!has(n)) return {};
    at += n;
    return bytes.subspan(at - n, n);
  }
  // Every byte must have been used: a payload with bytes left over is refused as well as one that
  // is too short.
  bool finished() const { return ok && at == bytes.size(); }
  // A file sum as put_sum writes it.
  FileSum get_sum() {
    FileSum sum;
    uint8_t present = get8();
    sum.size = get32();
    sum.crc = get32();
    sum.present = present == 1;
    // Only 0 and 1 are valid presence bytes, and an absent file must have zero fields, as put_sum
    // writes it.
    if (present > 1 || (!sum.present && (sum.size != 0 || sum.crc != 0))) ok = false;
    return sum;
  }
  uint64_t get64() {
    // The low half is read in a statement of its own, so that the order of the two reads is fixed.
    const uint64_t low = get32();
    return low | uint64_t{get32()} << 32;
  }
  // A data-file sum as put_data_sum writes it.
  DataSum get_data_sum() {
    DataSum sum;
    uint8_t present = get8();
    sum.size = get64();
    sum.tables_crc = get32();
    sum.blocks_crc = get32();
    sum.present = present == 1;
    if (present > 1 ||
        (!sum.present && (sum.size != 0 || sum.tables_crc != 0 || sum.blocks_crc != 0)))
      ok = false;
    return sum;
  }
};

// Records 0..N of an index, its header holding N: at most 255 records.
bool whole_index(const std::vector<uint8_t>& index) {
  int count = 0;
  // The header record is not in the count: a count of 3 needs exactly 4 records.
  return index.size() % kPostSize == 0 && index_fit(index, count) == IndexFit::ok &&
         static_cast<size_t>(count) + 1 == index.size() / kPostSize;
}

// `whole_sum`: a plan of the earlier kind, its index length 32-bit and its data file summed whole.
bool decode_plan(std::span<const uint8_t> payload, bool whole_sum, JournalPlan& plan) {
  // Fields are read in the order encode_plan writes them. On false the plan may be partly filled,
  // and decode_journal then throws it away.
  FieldReader in{payload};
  plan.target = in.get8();
  plan.temp_counter = in.get16();
  std::span<const uint8_t> stem = in.get_bytes(in.get8());
  plan.stem.assign(stem.begin(), stem.end());
  uint16_t count = in.get16();
  // Tests the room for the whole list before the loop: a count of 3 needs 15 bytes left. A count
  // the payload cannot hold is refused before anything is added.
  if (count > kMaxJournalBodies || !in.has(static_cast<size_t>(count) * kBodyFileBytes))
    return false;
  plan.new_bodies.clear();
  for (uint16_t k = 0; k < count; ++k) {
    BodyFile body;
    body.type = in.get8();
    body.stored_as = in.get32();
    if (body.type > 1) return false;
    plan.new_bodies.push_back(body);
  }
  plan.old_index_size = whole_sum ? in.get32() : in.get64();
  std::span<const uint8_t> old_index = in.get_bytes(in.get16());
  plan.old_index.assign(old_index.begin(), old_index.end());
  plan.old_data_whole = whole_sum;
  if (whole_sum)
    plan.old_data_file_whole = in.get_sum();
  else
    plan.old_data_file = in.get_data_sum();
  // An empty old index is accepted. Any other must be whole, and the index file may be longer than
  // the part held here but not shorter.
  bool index_known = plan.old_index.empty() ||
                     (whole_index(plan.old_index) && plan.old_index_size >= plan.old_index.size());
  // A temporary data file counter goes only with target 2; with the other targets it must be 0.
  return in.finished() && plan.target <= 2 && !plan.stem.empty() &&
         (plan.temp_counter == 0 || plan.target == 2) && index_known;
}

bool decode_commit(std::span<const uint8_t> payload, bool large, JournalCommit& commit) {
  FieldReader in{payload};
  uint8_t flags = in.get8();
  // A flag bit this code does not know refuses the commit, so it is never carried out with a part
  // of it ignored.
  if ((flags & ~kDropOldDataFile) != 0) return false;
  commit.drop_old_data_file = (flags & kDropOldDataFile) != 0;
  uint16_t count = in.get16();
  if (count > kMaxJournalBodies || !in.has(static_cast<size_t>(count) * kRefSize)) return false;
  commit.doomed.clear();
  for (uint16_t k = 0; k < count; ++k) {
    MessageRef ref{};
    std::span<const uint8_t> bytes = in.get_bytes(kRefSize);
    std::copy(bytes.begin(), bytes.end(), ref.begin());
    commit.doomed.push_back(ref);
  }
  std::span<const uint8_t> index = in.get_bytes(in.get16());
  commit.index.assign(index.begin(), index.end());
  commit.new_data_file = in.get_sum();
  uint16_t written = in.get16();
  // Type 1, number 4, size 8 or 4, and last field 4 bytes: 17 for a large commit, 13 for the
  // other.
  const size_t entry = large ? 17 : 13;
  if (written > kMaxJournalBodies || !in.has(static_cast<size_t>(written) * entry)) return false;
  commit.written.clear();
  for (uint16_t k = 0; k < written; ++k) {
    WrittenBody body;
    uint8_t type = in.get8();
    body.linked = (type & kLinkedBody) != 0;
    // A type byte of 0x81 is a linked body of type 1; 0x01 is a written one of the same type.
    body.name.type = type & static_cast<uint8_t>(~kLinkedBody);
    body.name.stored_as = in.get32();
    body.size = large ? in.get64() : in.get32();
    // One field with two uses: the old body's number for a linked body, the CRC for a written one.
    uint32_t last = in.get32();
    // Checked before the old name is derived below, so that 1 - type is always 0 or 1.
    if (body.name.type > 1) return false;
    if (body.linked)
      body.from = {static_cast<uint8_t>(1 - body.name.type), last};
    else
      body.crc = last;
    commit.written.push_back(body);
  }
  // A whole index: a header and at most 254 records, its count matching its records.
  return in.finished() && whole_index(commit.index);
}

}  // namespace

// Returns an empty record when the plan is beyond the format's limits, which write_plan reports as
// EFBIG. The limits are checked first so that the narrowing casts below lose nothing.
std::vector<uint8_t> encode_plan(const JournalPlan& plan) {
  if (plan.stem.size() > kMaxStem || plan.new_bodies.size() > kMaxJournalBodies ||
      plan.old_index.size() > kMaxJournalIndexBytes)
    return {};
  std::vector<uint8_t> payload;
  put8(payload, plan.target);
  put16(payload, plan.temp_counter);
  put8(payload, static_cast<uint8_t>(plan.stem.size()));
  payload.insert(payload.end(), plan.stem.begin(), plan.stem.end());
  put16(payload, static_cast<uint16_t>(plan.new_bodies.size()));
  for (const BodyFile& body : plan.new_bodies) {
    put8(payload, body.type);
    put32(payload, body.stored_as);
  }
  // A plan of the earlier kind keeps its own layout, with a 32-bit index length and a whole-file
  // sum, and its own kind, so decode_plan knows which widths to read.
  if (plan.old_data_whole) {
    if (plan.old_index_size > UINT32_MAX) return {};
    put32(payload, static_cast<uint32_t>(plan.old_index_size));
  } else {
    put64(payload, plan.old_index_size);
  }
  put16(payload, static_cast<uint16_t>(plan.old_index.size()));
  payload.insert(payload.end(), plan.old_index.begin(), plan.old_index.end());
  if (plan.old_data_whole) {
    put_sum(payload, plan.old_data_file_whole);
    return make_record(kWholeSumPlanKind, payload);
  }
  put_data_sum(payload, plan.old_data_file);
  return make_record(kPlanKind, payload);
}

namespace {

// A drop record's payload: a name of the plan's new body files, taken out of them.
bool decode_drop(std::span<const uint8_t> payload, JournalPlan& plan,
                 std::vector<BodyFile>& dropped) {
  FieldReader in{payload};
  BodyFile name;
  name.type = in.get8();
  name.stored_as = in.get32();
  auto it = std::find(plan.new_bodies.begin(), plan.new_bodies.end(), name);
  // The name must still be in the plan, so a second drop of a name listed once is refused, and
  // decode_journal stops taking drops there.
  if (!in.finished() || it == plan.new_bodies.end()) return false;
  plan.new_bodies.erase(it);
  dropped.push_back(name);
  return true;
}

}  // namespace

std::vector<uint8_t> encode_drop(const BodyFile& name) {
  std::vector<uint8_t> payload;
  put8(payload, name.type);
  put32(payload, name.stored_as);
  return make_record(kDropKind, payload);
}

// Gives an empty record for a commit the format cannot hold, which write_record_at turns into
// EFBIG.
std::vector<uint8_t> encode_commit(const JournalCommit& commit) {
  if (commit.doomed.size() > kMaxJournalBodies || commit.index.size() > kMaxJournalIndexBytes ||
      commit.written.size() > kMaxJournalBodies)
    return {};
  // Only the old body's number is stored. decode_commit takes its type to be the opposite of the
  // new one's, so a link between bodies of the same type could not be read back.
  for (const WrittenBody& body : commit.written)
    if (body.linked && (body.name.type > 1 || body.from.type != 1 - body.name.type)) return {};
  std::vector<uint8_t> payload;
  put8(payload, commit.drop_old_data_file ? kDropOldDataFile : 0);
  put16(payload, static_cast<uint16_t>(commit.doomed.size()));
  for (const MessageRef& ref : commit.doomed) payload.insert(payload.end(), ref.begin(), ref.end());
  put16(payload, static_cast<uint16_t>(commit.index.size()));
  payload.insert(payload.end(), commit.index.begin(), commit.index.end());
  put_sum(payload, commit.new_data_file);
  put16(payload, static_cast<uint16_t>(commit.written.size()));
  // One body longer than UINT32_MAX makes every size in the record 64-bit, and the record's kind
  // tells the reader so. A size of exactly UINT32_MAX still fits the small form.
  const bool large = std::any_of(commit.written.begin(), commit.written.end(),
                                 [](const WrittenBody& body) { return body.size > UINT32_MAX; });
  for (const WrittenBody& body : commit.written) {
    put8(payload, body.linked ? body.name.type | kLinkedBody : body.name.type);
    put32(payload, body.name.stored_as);
    if (large)
      put64(payload, body.size);
    else
      put32(payload, static_cast<uint32_t>(body.size));
    put32(payload, body.linked ? body.from.stored_as : body.crc);
  }
  return make_record(large ? kLargeCommitKind : kCommitKind, payload);
}

Journal decode_journal(std::span<const uint8_t> bytes) {
  Journal journal;
  std::span<const uint8_t> payload;
  size_t plan_bytes = 0;
  // The kind and CRC choose the layout. A record of the current kind that fails to decode is not
  // tried as the earlier one.
  const bool planned =
      take_record(bytes, kPlanKind, payload, plan_bytes)
          ? decode_plan(payload, false, journal.plan)
          : take_record(bytes, kWholeSumPlanKind, payload, plan_bytes) &&
                decode_plan(payload, true, journal.plan);
  // A fresh Journal, so nothing of a half-decoded plan reaches the caller.
  if (!planned) return Journal{};
  journal.state = JournalState::planned;
  size_t drop_bytes = 0;
  // Each good drop moves the offset past itself. The first record that is not a valid drop ends
  // the loop, and the commit is looked for at that place.
  while (take_record(bytes.subspan(plan_bytes), kDropKind, payload, drop_bytes) &&
         decode_drop(payload, journal.plan, journal.dropped))
    plan_bytes += drop_bytes;
  // Includes the drops, so it is where the next record goes: a 100-byte plan with two 17-byte
  // drops gives 134.
  journal.plan_bytes = plan_bytes;
  size_t commit_bytes = 0;
  const std::span<const uint8_t> after_plan = bytes.subspan(plan_bytes);
  // A commit that is cut off, cancelled or refused leaves the state planned, with the commit
  // emptied again.
  if ((take_record(after_plan, kCommitKind, payload, commit_bytes) &&
       decode_commit(payload, false, journal.commit)) ||
      (take_record(after_plan, kLargeCommitKind, payload, commit_bytes) &&
       decode_commit(payload, true, journal.commit)))
    journal.state = JournalState::committed;
  else
    journal.commit = JournalCommit{};
  return journal;
}

platform::Failed write_plan(std::string_view path, const JournalPlan& plan, size_t& plan_bytes,
                            const platform::FileOwner& like) {
  std::vector<uint8_t> record = encode_plan(plan);
  // Set before the file is created, so it holds the record's length even when the write fails, and
  // 0 when the plan is too large.
  plan_bytes = record.size();
  if (record.empty()) return platform::failure_at(path, EFBIG);  // more than the format holds
  platform::Owned owned;
  platform::File file =
      platform::create_file_like(path, platform::Access::create_truncate, like, owned);
  if (!file.is_open()) return file.failure();
  note_not_owned(path, like, owned);
  if (platform::Failed failed = file.write(record)) return failed;
  // Closed without a sync, unlike a drop. The close's own failure is the caller's to see.
  return file.close();
}

namespace {

// A record written at `offset` of the journal, synced.
platform::Failed write_record_at(std::string_view path, size_t offset,
                                 const std::vector<uint8_t>& record, bool synced = true) {
  if (record.empty()) return platform::failure_at(path, EFBIG);
  // Opened without truncating, since the records before `offset` must stay.
  platform::File file = platform::open_file(path, platform::Access::read_write);
  if (!file.is_open()) return file.failure();
  if (platform::Failed failed = file.write_at(static_cast<int64_t>(offset), record)) return failed;
  if (synced)
    if (platform::Failed failed = file.sync()) return failed;
  return file.close();
}

}  // namespace

platform::Failed write_drop(std::string_view path, size_t& plan_bytes, const BodyFile& name) {
  std::vector<uint8_t> record = encode_drop(name);
  if (platform::Failed failed = write_record_at(path, plan_bytes, record)) return failed;
  // Moved on only after the record is written and synced. After a failure the next record goes to
  // the same offset, over whatever was left there.
  plan_bytes += record.size();
  return {};
}

// `plan_bytes` must count the drops already written, or the commit would land on one of them.
// Without CommitSync::synced the caller has to see to the sync itself.
platform::Failed write_commit(std::string_view path, size_t plan_bytes,
                              const JournalCommit& commit, CommitSync sync) {
  return write_record_at(path, plan_bytes, encode_commit(commit), sync == CommitSync::synced);
}

platform::Failed cancel_commit(std::string_view path, size_t plan_bytes) {
  // Zeros over the four kind letters are enough: no kind matches there any more, so decode_journal
  // reads the journal as planned. The rest of the old commit stays in the file but is not reached.
  const std::vector<uint8_t> zeros(4, 0);
  return write_record_at(path, plan_bytes, zeros);
}

JournalRead read_journal(std::string_view path, Journal& journal, platform::Failure* why) {
  // A name that its directory's listing shows missing is not opened (the run lists the data
  // directory once for every base's journal).
  platform::Presence presence = platform::Presence::unknown;
  if (platform::host_path(path, presence) && presence == platform::Presence::missing)
    return JournalRead::none;
  platform::File file = platform::open_file(path, platform::Access::read_only);
  auto failed = [&] {
    if (why != nullptr) *why = file.failure();
    return JournalRead::failed;
  };
  // Only a journal that is not there is none: one that cannot be looked at is a failure.
  if (!file.is_open())
    return platform::open_found_no_file(path, file.failure().error) ? JournalRead::none : failed();
  // Reads at most kMaxJournalFileBytes, then cuts the buffer to what came, so the decoder does not
  // see the unused zeros.
  std::vector<uint8_t> bytes(kMaxJournalFileBytes);
  int64_t n = file.read(bytes);
  if (n < 0) return failed();
  bytes.resize(static_cast<size_t>(n));
  journal = decode_journal(bytes);
  // Means that the file was read, not that it holds a valid plan: callers must look at
  // journal.state.
  return JournalRead::ok;
}

}  // namespace packer
