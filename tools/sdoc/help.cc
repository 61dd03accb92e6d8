#include "help.h"

#include <array>

namespace sdoc::tool {

namespace {

struct Help {
  std::string_view command;
  std::string_view usage;
  std::string_view text;
};

constexpr std::string_view kToolHelp =
    R"(sdoc: work with the documentation module's data files, audit trail and catalogue

usage: sdoc [--root DIR] COMMAND [ARGUMENTS] [OPTIONS]

Commands:
  demo                      a guided first session in a fresh folder: start here
  init                      make a new data root (the folder given with --root, or the current one)
  routines                  the module's routines, their files and their arguments' widths
  status [N...]             what the record manager's statuses mean, and what to do about them
  call ROUTINE OPERATION    one request through a routine of the module (writes an audit record)
  session                   many requests in one process, one a line, from a terminal or a file
  list ROUTINE              the records of a routine's data file, in key order
  stat ROUTINE              a data file's keys, lengths and record count
  export ROUTINE FILE       save a data file's records in the record manager's save format
  import ROUTINE FILE       load records from a save file into a data file
  create PATH DEFINITION    make a data file from a definition: typed keys, their flags
  audit                     the audit trail: one record for every request of the module
  catalog list|set|remove   the catalogue entries through which SDOCA02..SDOCA10 find their files
  backup DEST [ROUTINE...]  a consistent copy of the data files, catalogue and audit trail,
                            taken while programs read and write them
  restore SRC               put a backup back (refused while any program has a file open)
  verify [ROUTINE...]       check the data files, the catalogue and the audit trail
  rebuild ROUTINE           make a new data file of the records of a damaged one
  copy --from ROOT --to ROOT  move a data root (files, catalogue, audit trail) between a
                            folder and a PostgreSQL server (refused while files are open)
  serve                     the operators' console: a web page of the root's activity, files,
                            errors and live requests, and /metrics for Prometheus
  help [COMMAND]            this help, or a command's (as COMMAND --help)

list, stat, export, import and the operators' commands use the record manager directly and
write no audit record.

Options:
  --root DIR    the data root, below which every file lives (every command; default:
                $SDOC_ROOT when it is set, else the current folder, as the library takes it);
                a folder, or a PostgreSQL connection string (postgresql://... or
                'host=... dbname=...'). No command but init and restore makes a root
                that does not exist; commands that only read refuse a folder that is not
                a data root.
  --json        tables as JSON (routines, status, list, stat, audit, catalog list, backup), and
                call's answer, each answer of a session and export's records
  --help, -h    this help, or a command's: sdoc call --help (or: sdoc help call)
  --version     the version of sdoc and of the module built into it

Exit codes: 0 done; 1 the module, the record manager or a file refused; 2 a usage error.
Messages go to stderr, data to stdout.

Examples:
  sdoc demo
  sdoc --root ./data call SDOCA01 insert --record 'MOD001    Payroll'
  sdoc --root ./data list SDOCA01 --key 1
)";

constexpr std::array<Help, 20> kHelps = {{
    {"help", "sdoc help [COMMAND]",
     R"(Shows the help of COMMAND, the same as 'sdoc COMMAND --help'; without a COMMAND, the
tool's own help, as 'sdoc --help'. Reads no file.

Example:
  sdoc help stat)"},
    {"session", "sdoc session [--file F] [--json]",
     R"(Makes many requests in one process: each line holds what follows 'sdoc call' (a leading
'call' is allowed), words quoted as a shell quotes them, and gets the same output as that
call. The routines keep their open files and current records from line to line, so a
get-equal followed by an update or a delete works. Lines come from standard input, or from
the file F; on a terminal with a prompt, line editing (arrows, Home/End, Ctrl-A/E/K/U) and
history (up/down). Empty lines and lines starting with # are passed over; 'quit' ends.
  --file F   read the requests from F
  --json     every answer as one JSON object on one line (errors too)
Exit code: the highest of its lines' (0 when every request succeeded).

Example:
  printf '%s\n' "SDOCA11 get-equal --record K1" "SDOCA11 delete" | sdoc session
  sdoc session --file requests.txt --json)"},
    {"routines", "sdoc routines [--json]",
     R"(Lists the module's 23 file-access routines: how many arguments each takes, where its
data file lies (a fixed path, or the path of its catalogue entry), the file's record length
and page size, and the widths of the caller's record and key buffers. Reads no file.

Example:
  sdoc routines)"},
    {"status", "sdoc status [N...] [--json]",
     R"(Tells what each status N means, as the error log, 'sdoc call' and the console show it: its
name, its meaning and, where there is something to do, what to do. N as a log shows it
(39) or as a status field holds it (0000039). Without N, every status that the record
manager answers. A number that the record manager never answers is named on stderr, and
the exit code is 1. Reads no file.
  --json   the statuses as a JSON array: status, name, meaning, advice

Example:
  sdoc status 39 84
  sdoc status)"},
    {"call",
     "sdoc call ROUTINE OPERATION [--record TEXT | --record-hex HEX] [--key1 TEXT | --key1-hex "
     "HEX]\n"
     "          [--key2 TEXT | --key2-hex HEX] [--key-number N] [--open-mode N]",
     R"(Makes one request of a file-access routine (SDOCA01..SDOCA23) as a program of the suite
does: the routine opens its data file (creating it when it is missing), hands the operation
to the record manager, and writes one audit record. Prints the status with its meaning,
every buffer as it came back (text where printable, \xNN where not, trailing spaces counted)
and the routine's return value.

OPERATION is the record manager's operation number, 0..99999 with any lock bias (e.g. 105),
or one of these names:
  open 0, close 1, insert 2, update 3, delete 4, get-equal 5, get-next 6, get-previous 7,
  get-greater 8, get-greater-or-equal 9, get-less 10, get-less-or-equal 11, get-first 12,
  get-last 13, stat 15, step-next 24, step-first 33, step-last 34, step-previous 35

Every buffer starts as spaces, as wide as the routine's argument ('sdoc routines' shows the
widths); a value fills it from the left, and a value longer than the buffer is a usage error.
Text is taken as Latin-1 (UTF-8 from the terminal is converted); HEX is pairs of hex digits.
  --record TEXT, --record-hex HEX  the record; also the key buffer, except with key number
                                   1 (key 1 buffer) and, for SDOCA19/SDOCA23, 2 (key 2 buffer)
  --key1 TEXT, --key1-hex HEX      the key 1 buffer (SDOCA09 has none)
  --key2 TEXT, --key2-hex HEX      the key 2 buffer (SDOCA19 and SDOCA23 only)
  --key-number N                   0..9999 (default 0)
  --open-mode N                    -999..999 (default 0; -2 read-only); used only when this
                                   request has to open the file

One request per process: a routine keeps its open file and its place in it only for as long
as the process lives. Every 'sdoc call' starts with the file closed and no current record,
so a get-next or an update here has no record to go on from: 'sdoc session' makes many
requests in one process; 'sdoc list' reads a whole file in key order.
  --json    the answer as one JSON object (status, every buffer as text and hex)

Exit code 0 when the status is 0 and the return value 0; 1 otherwise.

Examples:
  sdoc call SDOCA01 insert --record 'MOD001    Payroll'
  sdoc call SDOCA01 get-equal --key-number 1 --key1 Payroll
  sdoc call SDOCA01 get-equal --record-hex 4d4f44303031)"},
    {"list", "sdoc list ROUTINE [--key N] [--json]",
     R"(Lists the records of a routine's data file in the order of one of its keys (default
key 0), reading the file through the record manager, read-only. Writes no audit record.
Shows each record's key and the record itself (text where printable, \xNN where not,
trailing spaces dropped); --json gives each record whole, with its hex.

For SDOCA02..SDOCA10 the file's path comes from the routine's catalogue entry. Any other data
file of the root goes by its path within the root instead of ROUTINE: the suite's form
('\portal\X.DAT', as sdoc create takes it) or portal/X.DAT; a path outside the root is refused.

Example:
  sdoc list SDOCA01 --key 1)"},
    {"stat", "sdoc stat ROUTINE [--json] | stat [ROUTINE] --locks [--json]",
     R"(Describes a routine's data file as the record manager sees it: its path, record length,
page size, number of records, and each key with its segments (position and length in the
record, counted from 1), whether it allows duplicates and whether it may change. Opens the
file read-only through the record manager; writes no audit record. Any data file of the root
goes by its path within the root instead of ROUTINE, as for sdoc list.
  --locks   instead: which processes have the file open (process id, program, since when,
            shared or exclusive) and which records each holds locked, by key 0 and address;
            what to look at when a request answers 85 (file in use) or 84 (record locked).
            Works while a program holds the file exclusively; a process that died shows no
            longer. Without ROUTINE: every routine's file that someone has open, with the
            routine's name on each line. On a server root, each holder's host too (as the
            server sees its connection; "local" for its own machine).

For SDOCA02..SDOCA10 the file's path comes from the routine's catalogue entry.

Example:
  sdoc stat SDOCA01
  sdoc stat SDOCA01 --locks
  sdoc stat --locks)"},
    {"export", "sdoc export ROUTINE FILE [--json]",
     R"(Saves every record of a routine's data file into FILE, in physical order, in the record
manager's unformatted save format: for each record its length in decimal, a comma, its bytes
as they are, CR LF; a Ctrl-Z after the last. Any byte may stand in a record. FILE '-' is
standard output. The save file is written beside FILE and put in place only when complete.
Reads through the record manager, read-only; writes no audit record. A progress bar shows on
a terminal when the work lasts over a second.
  --json    write the records as a JSON array instead ({"number", "record", "hex"} each)

Example:
  sdoc export SDOCA01 sdoca01.sav)"},
    {"import", "sdoc import ROUTINE FILE [--check]",
     R"(Inserts the records of a save file (the format that 'sdoc export' writes) into a
routine's data file, in the file's order, through the record manager, as one transaction:
all of them go in, or none does. It writes no audit record. A missing file is made first
from the routine's own file definition (or its catalogue entry). Every record must be as
long as the file's records. A malformed or wrong-length record, or one the record manager
refuses (e.g. status 5, a duplicate of a unique key), is reported with its record number
and byte offset; every such record is reported, and then nothing goes in. While an import
runs, other programs' writes to the file wait for its end. FILE '-' is standard input.
  --check    do the same and undo it: tell every record the import would refuse

Example:
  sdoc import SDOCA01 sdoca01.sav --check
  sdoc import SDOCA01 sdoca01.sav)"},
    {"audit", "sdoc audit [--routine R] [--since T] [--until T] [--json]",
     R"(Shows the audit trail (_sdoc/audit.log below the data root): one record for every
request of the module's routines, with its sequence number, when it began and ended, the
routine's identification and the insert, update and delete counts (what was asked, not what
succeeded). --json also gives every record whole.
  --routine R   only the records of routine R (e.g. SDOCA01); get-next requests leave the
                identification blank, so they are not among them
  --since T     only requests that began at T or later: 2026-12-22, '2026-12-22 18:30',
                2026-12-22T18:30:05
  --until T     only requests that began before T (the same forms): with --since, a span
                such as one day, --since 2026-12-22 --until 2026-12-23

Example:
  sdoc audit --routine SDOCA01 --since 2026-12-22 --until 2026-12-23)"},
    {"catalog",
     "sdoc catalog list [--json] | set NAME --path P [--path2 P] --record-length N --page-size N"
     " | remove NAME",
     R"(Keeps the catalogue (_sdoc/catalog.dat below the data root), through which SDOCA02..SDOCA10
find their data file's path, record length and page size at every open. An entry's NAME is
the routine's name (SDOCA04), or its name with an A (SDOCA04A) for the edition QORN 2000.
  list            the entries
  set NAME ...    adds the entry, or replaces the one of the same name:
                    --path P           the data file's path in the suite's form (44 at most)
                    --path2 P          the second path (handed to PATHMAP only)
                    --record-length N  the file's record length (at most the routine's record)
                    --page-size N      its page size, for the file's creation
  remove NAME     removes the entry

Example:
  sdoc catalog set SDOCA04 --path '\QORN\SISTEMAS\SDOCA04.DAT' --record-length 140 --page-size 1024)"},
    {"backup", "sdoc backup DEST [ROUTINE...] [--json]",
     R"(Copies the data files of the data root (all of them, or those of the ROUTINEs named, with
the catalogue), the catalogue and the audit trail into the new folder DEST, outside the root,
laid out as below the root: DEST is a data root of its own ('sdoc --root DEST list SDOCA11'
reads it).

Programs may go on reading and writing while it runs. Each data file is copied as it stood at
one moment (all of its committed records, none half-written; writers never wait for more
than a page's copy); the audit trail with every record stored so far. A plain copy (cp) of a
data file that a program has open is NOT a backup: the latest records are still in the
write-ahead log beside it (FILE-wal), and a copy taken while a write is under way may be
damaged. The backup is written beside DEST and renamed into place when complete. The
audit trail is read after the data files are copied: the summary's last line says how many
audit records came while the copies ran (their requests' writes may or may not be in the
copied files; every earlier record's are).

Example:
  sdoc backup /backups/sdoc-2026-12-24
  sdoc --root /backups/sdoc-2026-12-24 verify)"},
    {"restore", "sdoc restore SRC",
     R"(Puts the data files of the backup SRC (a folder that 'sdoc backup' made) back below the
data root. Refused with status 85, naming the file, while any program has one of those files
open: stop the programs first. Nothing changes until every file can be replaced; each file
that is replaced stays beside its new one as FILE.before-restore-DATE-TIME. The audit trail
and the error log stay as they are (they record what happened, the restore included).

Example:
  sdoc restore /backups/sdoc-2026-12-24)"},
    {"verify", "sdoc verify [ROUTINE...] [--strict]",
     R"(Checks every data file below the data root (or those of the ROUTINEs named, with the
catalogue): the store's own integrity check (pages, indexes), the file's definition against
its tables, every record's length, every key's index against the key's bytes in the record
(a record changed behind the record manager's back), the places of duplicates, and the
record count of the file and of every index; then the catalogue's entries against the
routines, and the audit trail's frames and sequence numbers. Prints ok or WRONG per file,
with what is wrong and where. Reads while programs run: each file as of one moment (UNSURE,
checked for nothing, when it cannot be read so). Exit code 1 when anything is wrong.

An audit trail that ends in a torn tail after its last whole record (what a crash during
a write leaves, the trail being written without syncs) is ok, with a note that says how
many records are whole and what the tail is; the next program to write the trail cuts the
tail off. --strict counts such a tail as wrong. A damaged stretch between whole records is
always wrong.

Example:
  sdoc verify
  sdoc verify SDOCA01)"},
    {"copy", "sdoc copy --from ROOT --to ROOT",
     R"(Copies every data file of the root --from (a folder, or a PostgreSQL connection string)
with its records, the catalogue's entries and the audit trail into the root --to, which must
hold none of those files yet (a new folder, or a schema without files). Every file of --from
is held open exclusively while it copies: the copy refuses to start while a program has one
open, and nobody changes one meanwhile. Records go in along key 0, so its duplicates keep
their order; the audit records keep theirs and are numbered afresh. On a terminal, a progress
bar shows the records, each file's commit and the audit trail as they go. A connection string is
shown with its password masked; give the password through PGPASSWORD or ~/.pgpass rather than
in the string, which the command line shows to every user of the machine.

Examples:
  sdoc copy --from /srv/shop --to 'postgresql://app@db1/shop?options=-csearch_path%3Dshop'
  sdoc copy --from 'host=db1 dbname=shop user=app' --to /srv/shop-back)"},
    {"serve", "sdoc serve [--listen ADDR:PORT] [--token-file F]",
#ifdef _WIN32
     R"(Not in the Windows build: the console's web server and chart library are built for Linux
only. Run 'sdoc serve' of a Linux build on the same data root.

Options:
  --listen ADDR:PORT    (Linux only)
  --token-file F        (Linux only))"},
#else
     R"(A web console over the data root, for operators: it only reads, and nothing it serves
changes a file. Open the URL it prints in a browser:
  /         Activity: requests over a span of the audit trail, per second for up to an hour,
            per minute for up to three days, stacked by routine and by outcome; a click on a
            bar lists its records; filters by routine, operation, outcome, user and terminal
            (the record's first two fields, bytes 0..17 and 18..25)
  /files    every data file: its routine, path, record count, size on disk (with its WAL),
            last write (from the trail) and who has it open, as stat --locks; refreshed live
  /errors   the error log on the same time axis
  /live     new audit records as they arrive, at most one update a second
  /metrics  the Prometheus text format: requests by routine, operation and outcome, errors by
            routine and status, records, bytes and holders per file, the trail's size and
            last sequence number
The audit record holds no status: a request's outcome is the status its routine reported to
the error log while it ran (in use for 85, error for any other), or none reported (0, 3, 4,
5, 9 or 84). The trail is read in pieces through an index of its blocks by time, never whole.
On a server root the trail is read from its table a page of rows at a time, the same way.
It prints the URL and runs until Ctrl-C.

Options:
  --listen ADDR:PORT    where to listen (default 127.0.0.1:8023; port 0 takes a free one).
                        The loopback (127.x.x.x, [::1], localhost) needs no token; any other
                        address needs --token-file. A request whose Host header names
                        another address is refused.
  --token-file F        the token that every request must present, on the first line of F
                        (16 characters or more: letters, digits, -_.~+/=): open the URL once
                        with ?token=TOKEN (it becomes a cookie), or send
                        'Authorization: Bearer TOKEN'. The token is never printed or logged.

Examples:
  sdoc serve
  head -c 24 /dev/urandom | base64 > ~/.sdoc-token
  sdoc serve --listen 192.0.2.7:8023 --token-file ~/.sdoc-token)"},
#endif
    {"rebuild", "sdoc rebuild ROUTINE",
     R"(Makes a new data file for ROUTINE from the records of its file that can still be read,
every key derived again from the record's bytes, each record at its address; swaps it in
with one rename, keeps the old file beside it (FILE.before-rebuild-DATE-TIME) and says how
many records it kept and how many it lost. Refused with status 85 while any program has the
file open. For a file damaged beyond its definition, restore a backup instead.

Example:
  sdoc verify SDOCA01
  sdoc rebuild SDOCA01)"},
    {"create", "sdoc create PATH record=N [page=N] [variable] [truncate] key=SEGMENT[+SEGMENT...]...",
     R"(Makes a data file at PATH (the suite's form, as a program names it: \portal\SDOCA23.Dat)
through the record manager's create, never over a file that exists (status 59), for files that
programs other than the module's routines define. The definition: record=N the record length
(with variable, the fixed part of variable-length records; truncate drops trailing blanks of
their variable part), page=N the page size (default 1024), and one key= per key, its segments
joined by +. A segment is POSITION,LENGTH then any of: a type (string, the default: bytes as
they are; binary; text, integer, unsigned, float, date, time, decimal, money, numeric,
logical, lstring, zstring, autoincrement, currency, timestamp), dup (duplicates), mod
(modifiable), desc (descending), nocase (case-insensitive), null=HH (left out of the key when
all of it is byte HH) or nullany=HH (when any segment is). A definition the record manager
refuses is named with its status (49: a length the type cannot have).

Example:
  sdoc create '\portal\SDOCA23.Dat' record=100 page=512       key=1,4,integer,desc,dup+5,32 key=37,10,zstring,nocase,dup key=47,4,date,dup+51,8,dup)"},
    {"init", "sdoc init [--root DIR]",
     R"(Makes a new data root: the folder (--root DIR, else SDOC_ROOT, else the current folder),
made with its parents when missing, and the suite's folder _sdoc in it, synced to the disk.
No other command makes a data root where there is none (but restore, which puts a backup
there), so that a mistyped --root or SDOC_ROOT is refused instead of starting a new, empty
set of files; and the library refuses a root that does not exist too (status 35). A folder
that is a data root already stays as it is.

Example:
  sdoc init --root /srv/shop
  SDOC_ROOT=/srv/shop sdoc audit)"},
    {"demo", "sdoc demo [--root DIR]",
     R"(A guided session of the module in under a minute, in one process: the first request
creates SDOCA01's data file; inserts and reads by both keys; a get next to the end of the
file; a duplicate of a unique key refused; a close and a reopen; a reported error; a routine
that finds its file through the catalogue; then the audit trail and the error log of all
that. Each step says what it does and what came back.

It runs in a new folder below the system's temporary folder, or in --root DIR, which must be
empty or not yet exist (the demo never touches existing data). The folder stays, to be
looked at afterwards with the other commands.

Example:
  sdoc demo
  sdoc demo --root ./demo-data)"},
}};

}  // namespace

std::string_view HelpText(std::string_view command) {
  if (command.empty()) return kToolHelp;
  for (const Help& h : kHelps) {
    if (h.command == command) return h.text;
  }
  return {};
}

std::string_view UsageLine(std::string_view command) {
  for (const Help& h : kHelps) {
    if (h.command == command) return h.usage;
  }
  return "sdoc [--root DIR] COMMAND [ARGUMENTS] [OPTIONS]";
}

}  // namespace sdoc::tool
