// The record manager's statuses: the numbers its callers get, as the record manager's public
// documentation gives them, with their names, meanings and what to do. One table for the
// operation semantics, the backends, the suite's error log and the operators' pieces alike.
#ifndef SDOC_PLATFORM_RECMAN_STATUS_H_
#define SDOC_PLATFORM_RECMAN_STATUS_H_

#include <array>
#include <iterator>
#include <string_view>

namespace sdoc::recman::status {

// One status: its number; its name, a few words, as the error log, `sdoc call` and the console
// show it; its meaning, a sentence; and what to do, where the operator or the program has
// something to do (else empty). In the advice, ROUTINE, FILE and FOLDER stand for the routine,
// the data file and its folder: the tool puts them in where it knows them.
struct Described {
  int number;
  std::string_view name;
  std::string_view meaning;
  std::string_view advice;
};

#define SDOC_STATUS_WHO_HOLDS_RECORD " ('sdoc stat ROUTINE --locks' shows which)"
#define SDOC_STATUS_WHO_HOLDS_FILE \
  "'sdoc stat ROUTINE --locks' shows which programs have FILE open; end them"

// Every status the record manager answers, as its public documentation numbers them. A status
// is answered only through one of the constants below, and each constant must have its row
// here (it does not compile otherwise).
inline constexpr Described kTable[] = {
    {0, "success", "The operation was done.", ""},
    {1, "invalid operation",
     "The record manager performs no operation of that number (or does not build it), or not "
     "in this state.",
     "Check the operation number that the program passes, lock bias included."},
    {2, "I/O error",
     "A read or write of the file failed, or what was read does not match its checksum (a "
     "record, or a key that does not answer the search): the file may be damaged. A write "
     "that answered 2 may have been made.",
     "'sdoc verify ROUTINE' says where the file is damaged, and 'sdoc rebuild ROUTINE' makes a "
     "new file of the records that can be read."},
    {3, "file not open",
     "The position block names no open file: the file was never opened, was closed or is "
     "missing, or the block was zeroed, stale or not the record manager's.",
     "A routine opens its file itself, and creates a missing one only on a request with open "
     "mode 0."},
    {4, "key value not found", "No record has the key value asked for.", ""},
    {5, "duplicate key value",
     "The record's value of a key that allows no duplicates is in the file already; nothing "
     "was stored.",
     ""},
    {6, "invalid key number", "The file has no key of that number.",
     "'sdoc stat ROUTINE' lists the file's keys."},
    {7, "different key number",
     "A get next or previous came with another key number than the get that set the "
     "position.",
     "Use the key number of the get that set the position, or set it again with a get on the "
     "new key."},
    {8, "invalid positioning",
     "An update or delete came without a current record (or after a get that returned only "
     "the key).",
     "Read the record first with a get that returns it."},
    {9, "end of file", "There is no record further along the key, or in the file.", ""},
    {10, "modifiable key value error",
     "An update changed the value of a key that may not be changed; nothing was stored.", ""},
    {11, "invalid file name",
     "The path cannot name a file inside the data root: it is blank, holds '..', '.', an empty "
     "name, a control byte or a device name, or reaches into the suite's own folder _sdoc.",
     "Check the path that the program (or the catalogue entry) gives."},
    {12, "file not found", "No data file lies at the path.",
     "A routine creates its missing file on a request with open mode 0; 'sdoc import' or "
     "'sdoc restore' brings records back."},
    {18, "disk full", "The disk that holds the file has no room for the write; nothing was written.",
     "Free space on the disk that holds FILE (df -h FOLDER) and run the request again."},
    {21, "key buffer too short", "The key buffer is narrower than the key.", ""},
    {22, "data buffer length",
     "The data buffer is too short for the record, or for what the operation returns.",
     "Check the data length that the program passes; a catalogue entry's record length must "
     "fit the routine's record ('sdoc catalog list')."},
    {24, "page size error",
     "A creation asked for a page size that the record manager does not take (512 to 4096, a "
     "multiple of 512).",
     ""},
    {26, "number of keys",
     "A creation gave no key, or more keys or key segments than a file can have.", ""},
    {27, "invalid key position",
     "A creation gave a key segment that starts at 0 or reaches past the record.", ""},
    {28, "invalid record length",
     "A creation gave a record length that a page cannot hold (at least 4, at most the page "
     "size less 8).",
     ""},
    {29, "invalid key length",
     "A creation gave a key segment of length 0, or a key longer than 255 bytes.", ""},
    {30, "not a record manager file",
     "The file at the path is not one of the record manager's, or its header is damaged.",
     "Check that the path names a data file; 'sdoc verify ROUTINE' tells a damaged one."},
    {35, "directory error",
     "The data root (a folder) does not exist: nothing is opened or made there.",
     "Check SDOC_ROOT (or --root); 'sdoc init --root DIR' makes a new data root."},
    {36, "transaction error",
     "The transaction could not go on; it is aborted and none of its writes was applied (on a "
     "server root: its session was lost before its commit went out, or the commit's answer "
     "was lost and the server, asked again, has none of it).",
     "Begin it again and repeat its writes."},
    {37, "transaction active", "A begin came while a transaction was active.",
     "End or abort the active transaction first."},
    {39, "end or abort without begin", "An end or abort came while no transaction was active.",
     ""},
    {43, "invalid record address", "A get direct came with an address where no record is.", ""},
    {46, "access to requested file denied",
     "The file was opened for reading only (a read-only open mode, or an owner name that "
     "allows only reading): it refuses writes.",
     ""},
    {48, "invalid alternate collating sequence",
     "A key names an alternate collating sequence that the record manager cannot read.", ""},
    {49, "key type error",
     "A key has an extended type, or a length for its type, that the record manager cannot "
     "take.",
     ""},
    {50, "owner already set", "The file has an owner name already.",
     "Clear the owner name first, giving the present one."},
    {51, "invalid owner",
     "The file has an owner name, and the open or the operation gave none, a wrong one, or "
     "two that differ.",
     "Give the file's owner name."},
    {59, "file already exists",
     "A creation that may not replace a file found one at the path; it was kept.", ""},
    {60, "reject count reached",
     "An extended get or step passed over as many records as it was allowed to reject.",
     "Go on from where it stopped, or allow more."},
    {62, "incorrect descriptor",
     "The filter or extractor of an extended get or step cannot be read.", ""},
    {64, "filter limit reached", "No record further along the key can satisfy the filter.", ""},
    {65, "incorrect field offset", "An extracted field reaches past the record.", ""},
    {78, "deadlock detected",
     "A wait lock would close a cycle of programs waiting for each other; it was not taken.",
     "Let go of the locks this program holds (unlock, or end or abort its transaction), then "
     "try again."},
    {80, "conflict",
     "The record changed (another program updated or deleted it) since this program read it.",
     "Read the record again, then repeat the update or delete."},
    {81, "lock error", "An unlock named a record that the handle holds no lock on.", ""},
    {84, "record or file locked",
     "Another program holds the record locked, or the whole file for a write (or another "
     "writer held the file for more than ten minutes).",
     "Run the request again when the program that holds the lock lets go" SDOC_STATUS_WHO_HOLDS_RECORD
     "."},
    {85, "file in use",
     "Another program has the file open exclusively (or at all, for a restore or a rebuild), "
     "or is replacing it.",
     SDOC_STATUS_WHO_HOLDS_FILE ", then run this again."},
    {94, "permission error",
     "This user may not read or write the file or its folder (an open, a creation, or a write "
     "to a file opened where only reading is allowed).",
     "Check the owner and permissions of FILE and of its folder (ls -l FILE)."},
    {95, "session no longer valid",
     "On a server root: the server is away, or the session the file was opened on was lost. An "
     "insert or update whose answer the session lost answers 0 when the server, asked again, "
     "has it; a write that answered 95 may still have been made.",
     "Read the record back before writing it again; the same routine reopens its file by "
     "itself once the server is back."},
    // Not a number of the record manager's documentation, whose own run from 1 to 199 and
    // then from 1000: this record manager's own, for what the server root cannot always know.
    {236, "end in doubt",
     "On a server root: the answer to the end's commit was lost with its session, and no "
     "server could tell within 15 seconds whether the transaction went in. It went in whole "
     "or not at all.",
     "Read one of its records back before doing the transaction again; the handles of the "
     "process answer 95 until they are closed."},
};

#undef SDOC_STATUS_WHO_HOLDS_RECORD
#undef SDOC_STATUS_WHO_HOLDS_FILE

// The row of `number`; null for a number that the record manager never answers.
[[nodiscard]] constexpr const Described* Describe(int number) {
  for (const Described& d : kTable) {
    if (d.number == number) return &d;
  }
  return nullptr;
}

// The name of `number`, or words that say that the record manager never answers it (a status
// from a record manager that a host bound in its place may be one).
[[nodiscard]] constexpr std::string_view NameOf(int number) {
  const Described* d = Describe(number);
  return d != nullptr ? d->name : "not a status of this record manager";
}

namespace table_internal {
// Whether the table has a row for `number`. By value, not by Describe's pointer: GCC cannot
// compare that pointer in a constant expression when it builds with the sanitizers.
constexpr bool Known(int number) {
  for (const Described& d : kTable) {
    if (d.number == number) return true;
  }
  return false;
}
// A constant's number, checked against the table when it is compiled.
consteval int Listed(int number) {
  if (!Known(number)) throw "a status needs its row in kTable";
  return number;
}
}  // namespace table_internal

inline constexpr int kOk = table_internal::Listed(0);
inline constexpr int kInvalidOperation = table_internal::Listed(1);
inline constexpr int kIoError = table_internal::Listed(2);
inline constexpr int kNotOpen = table_internal::Listed(3);
inline constexpr int kKeyNotFound = table_internal::Listed(4);
inline constexpr int kDuplicateKey = table_internal::Listed(5);
inline constexpr int kInvalidKeyNumber = table_internal::Listed(6);
inline constexpr int kDifferentKeyNumber = table_internal::Listed(7);
inline constexpr int kInvalidPositioning = table_internal::Listed(8);
inline constexpr int kEndOfFile = table_internal::Listed(9);
inline constexpr int kKeyNotModifiable = table_internal::Listed(10);
inline constexpr int kInvalidFileName = table_internal::Listed(11);
inline constexpr int kFileNotFound = table_internal::Listed(12);
inline constexpr int kDiskFull = table_internal::Listed(18);
inline constexpr int kKeyBufferTooShort = table_internal::Listed(21);
inline constexpr int kDataBufferTooShort = table_internal::Listed(22);
// A creation buffer the record manager cannot take, one number for each fault (25, a file that
// cannot be made, is never answered: that is 18, 94 or 2, as for any write).
inline constexpr int kBadPageSize = table_internal::Listed(24);
inline constexpr int kBadKeyCount = table_internal::Listed(26);
inline constexpr int kBadKeyPosition = table_internal::Listed(27);
inline constexpr int kBadRecordLength = table_internal::Listed(28);
inline constexpr int kBadKeyLength = table_internal::Listed(29);
inline constexpr int kNotOurFile = table_internal::Listed(30);
// The data root (a folder) does not exist: an open or a create there makes nothing.
inline constexpr int kDirectoryError = table_internal::Listed(35);
inline constexpr int kTransactionError = table_internal::Listed(36);   // it is aborted
inline constexpr int kTransactionActive = table_internal::Listed(37);  // begin while one is active
inline constexpr int kNoTransaction = table_internal::Listed(39);      // end or abort without begin
inline constexpr int kInvalidAddress = table_internal::Listed(43);
inline constexpr int kReadOnly = table_internal::Listed(46);
inline constexpr int kBadCollating = table_internal::Listed(48);
inline constexpr int kBadKeyType = table_internal::Listed(49);
inline constexpr int kOwnerAlreadySet = table_internal::Listed(50);
inline constexpr int kBadOwner = table_internal::Listed(51);
inline constexpr int kFileExists = table_internal::Listed(59);
// The extended gets and steps (36..39).
inline constexpr int kRejectCount = table_internal::Listed(60);
inline constexpr int kBadDescriptor = table_internal::Listed(62);
inline constexpr int kFilterLimit = table_internal::Listed(64);
inline constexpr int kBadFieldOffset = table_internal::Listed(65);
inline constexpr int kDeadlock = table_internal::Listed(78);  // a cycle of waiters
inline constexpr int kConflict = table_internal::Listed(80);
inline constexpr int kLockError = table_internal::Listed(81);
inline constexpr int kLocked = table_internal::Listed(84);
inline constexpr int kFileInUse = table_internal::Listed(85);
inline constexpr int kPermissionError = table_internal::Listed(94);
// On a server root: the server is away, or the session the file was opened on is gone.
inline constexpr int kSessionGone = table_internal::Listed(95);
// On a server root: an end whose commit's answer was lost, and no server could tell its fate.
inline constexpr int kEndInDoubt = table_internal::Listed(236);

// Every status the record manager answers, in order; the operation fuzzer refuses any answer
// not listed.
inline constexpr auto kEvery = [] {
  std::array<int, std::size(kTable)> every{};
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = kTable[i].number;
  return every;
}();

}  // namespace sdoc::recman::status

#endif  // SDOC_PLATFORM_RECMAN_STATUS_H_
