# Builds GnuCOBOL programs against the copybooks and runs them against the library in a fresh
# data root, checking what they and the shop's own routines wrote. SCENARIO picks the case.
# Inputs: COBC, CC, COPYBOOKS, SOURCES, LIBDIR (the library's folder), MODULES (the folder of
# the SDOCxxx.so links), SDOC (the tool), WORK, SCENARIO.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/mods")

function(cob_build kind name source)
  if(kind STREQUAL "program")
    set(args -x -o "${WORK}/${name}")
  else()
    set(args -m -o "${WORK}/mods/${name}.so")
  endif()
  execute_process(COMMAND "${COBC}" ${args} -I "${COPYBOOKS}" "${SOURCES}/${source}"
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cobc ${source} failed (${rc}):\n${out}${err}")
  endif()
endfunction()

# Runs WORK/program in the data root `root` (made fresh unless KEEP) with the environment
# given after ENV; sets rc and out in the caller.
function(cob_run program root)
  cmake_parse_arguments(PARSE_ARGV 2 arg "KEEP" "" "ENV")
  if(NOT arg_KEEP)
    file(REMOVE_RECURSE "${root}")
    file(MAKE_DIRECTORY "${root}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "SDOC_ROOT=${root}" ${arg_ENV}
                          "${WORK}/${program}"
                  WORKING_DIRECTORY "${root}"
                  RESULT_VARIABLE code OUTPUT_VARIABLE output ERROR_VARIABLE error)
  message(STATUS "${program} in ${root} (exit ${code}):\n${output}${error}")
  set(rc "${code}" PARENT_SCOPE)
  set(out "${output}${error}" PARENT_SCOPE)
endfunction()

function(expect condition_text)
  if(${ARGN})
  else()
    message(FATAL_ERROR "${condition_text}")
  endif()
endfunction()

# The lines of `file`, which must exist, joined by "|".
function(read_lines file var)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} was not written")
  endif()
  file(STRINGS "${file}" lines)
  list(JOIN lines "|" joined)
  set(${var} "${joined}" PARENT_SCOPE)
endfunction()

set(preload "COB_LIBRARY_PATH=${LIBDIR}" "COB_PRE_LOAD=libDocumentacion-Qorn")

if(SCENARIO STREQUAL "standard")
  cob_build(program standard STANDARD.cob)
  cob_run(standard "${WORK}/preloaded" ENV ${preload})
  expect("the standard-form program failed with COB_PRE_LOAD" rc EQUAL 0 AND out MATCHES
         "standard OK")
  # Without COB_PRE_LOAD: CALL "SDOCA11" loads its link along COB_LIBRARY_PATH alone, and the
  # CANCEL and SDOCCANC reach the routine it loaded. (That the names give one library, however
  # many of them are loaded, module_links_test checks.)
  cob_run(standard "${WORK}/linked" ENV "COB_LIBRARY_PATH=${MODULES}")
  expect("the standard-form program failed through the module links" rc EQUAL 0 AND out
         MATCHES "standard OK")
  # A physical cancel unloads what a CANCEL names: never the library, which holds the state
  # of every routine.
  cob_run(standard "${WORK}/physical" ENV "COB_LIBRARY_PATH=${MODULES}" "COB_PHYSICAL_CANCEL=1")
  expect("the standard-form program failed with physical cancels" rc EQUAL 0 AND out MATCHES
         "standard OK")
  expect("the run printed warnings" NOT out MATCHES "warning|error")

  # Another libcob 3 than the one the library was built for (its version call answers 3.99):
  # the library lends it no module structure, so a COBOL CANCEL does not reach the routine
  # (the walk goes on), SDOCCANC still does, and the error log says so once.
  file(WRITE "${WORK}/other_libcob.c"
       "const char *libcob_version (void) { return \"3.99.0\"; }\n")
  execute_process(COMMAND "${CC}" -shared -fPIC -o "${WORK}/other_libcob.so"
                          "${WORK}/other_libcob.c" RESULT_VARIABLE code)
  expect("the version stand-in did not build" code EQUAL 0)
  set(root "${WORK}/other")
  cob_run(standard "${root}" ENV ${preload} "LD_PRELOAD=${WORK}/other_libcob.so")
  expect("a COBOL CANCEL reached the routine through another libcob's structure" out MATCHES
         "get next after CANCEL: 0000000")
  expect("SDOCCANC did not cancel under another libcob" out MATCHES
         "get next after SDOCCANC: 0000008")
  read_lines("${root}/_sdoc/errors.log" log)
  string(REGEX MATCHALL "RUNUNIT" notes "${log}")
  list(LENGTH notes note_count)
  expect("one error-log line about the libcob version expected: ${log}" note_count EQUAL 1 AND
         log MATCHES "libcob 3.99.0 is not the libcob 3.1 .*SDOCCANC")

elseif(SCENARIO STREQUAL "transaction")
  cob_build(program movedoc MOVEDOC.cob)
  set(root "${WORK}/data")
  cob_run(movedoc "${root}" ENV "COB_LIBRARY_PATH=${MODULES}")
  expect("the transaction program failed" rc EQUAL 0 AND out MATCHES "movedoc OK")
  # One audit record per request, the transaction's own included (18 calls), and the move
  # that ended left its insert and delete in the trail.
  execute_process(COMMAND "${SDOC}" --root "${root}" audit RESULT_VARIABLE code
                  OUTPUT_VARIABLE trail ERROR_VARIABLE err)
  expect("sdoc audit failed: ${err}" code EQUAL 0)
  expect("the trail lacks the transaction's requests:\n${trail}" trail MATCHES
         "18 of 18 audit records" AND trail MATCHES "Sdoca12 +1 +0 +0")
  # SDOC-CA-USER and SDOC-CA-TERMINAL are the record's first 18 and next 8 bytes, the
  # console's user and terminal.
  execute_process(COMMAND "${SDOC}" --root "${root}" audit --json RESULT_VARIABLE code
                  OUTPUT_VARIABLE trail ERROR_VARIABLE err)
  expect("the trail lacks the program's user and terminal:\n${trail}" trail MATCHES
         "\"record\": \"MOVEDOC-CLERK     TERM-07 ")

elseif(SCENARIO STREQUAL "extended")
  cob_build(program extended EXTENDED.cob)
  set(root "${WORK}/data")
  file(MAKE_DIRECTORY "${root}")
  foreach(entry "SDOCA04;140" "SDOCA09;485")
    list(GET entry 0 name)
    list(GET entry 1 length)
    execute_process(COMMAND "${SDOC}" --root "${root}" catalog set ${name}
                            --path "\\QORN\\DATOS\\${name}.DAT" --record-length ${length}
                            --page-size 1024
                    RESULT_VARIABLE code)
    expect("sdoc catalog set ${name} failed" code EQUAL 0)
  endforeach()
  cob_run(extended "${root}" KEEP ENV "COB_LIBRARY_PATH=${MODULES}")
  expect("the extended-form program failed" rc EQUAL 0 AND out MATCHES "extended OK")
  expect("SDOCA04's file is not where its catalogue entry says" EXISTS
         "${root}/QORN/DATOS/SDOCA04.DAT")

elseif(SCENARIO STREQUAL "shop")
  foreach(routine FERRMSG AUDFILE CATFILE)
    cob_build(module ${routine} shop/${routine}.cob)
  endforeach()
  cob_build(program shoprun shop/SHOPRUN.cob)
  set(shop_path "COB_LIBRARY_PATH=${WORK}/mods:${MODULES}")
  set(root "${WORK}/shop")
  cob_run(shoprun "${root}" ENV ${shop_path})
  expect("the shop's run unit failed" rc EQUAL 0 AND out MATCHES "shop OK")
  # Every report reached a FERRMSG freshly cancelled (its counter always reads 1) with its four
  # arguments, as C$NARG counts them.
  read_lines("${root}/shop-errors.txt" errors)
  set(report "call 0001 of 0004 name SDOCA01  operation 0005 status 0006 failure")
  expect("four reports, each to a fresh FERRMSG, expected; got: ${errors}" errors STREQUAL
         "${report}|${report}|${report}|call 0001 of 0004 name SDOCA01  operation 0006 status 0008 failure")
  # Every request reached the shop's AUDFILE with "00002", "0000", "000" and its status.
  read_lines("${root}/shop-audit.txt" audits)
  string(REPLACE "|" ";" audit_list "${audits}")
  list(LENGTH audit_list count)
  expect("ten audit records expected (two creations among them), got ${count}: ${audits}"
         count EQUAL 10)
  foreach(line IN LISTS audit_list)
    expect("an audit record came with other arguments: ${line}" line MATCHES
           "^audit 0007 .* operation 00002 key 0000 mode 000 status ")
  endforeach()
  expect("the insert's audit record is missing" audits MATCHES
         "audit 0007 Sdoca01 inserts 0000001 operation 00002 key 0000 mode 000 status 0000000")
  expect("the reports' audit records carry the status" audits MATCHES
         "audit 0007 Sdoca01 inserts 0000000 operation 00002 key 0000 mode 000 status 0000006")
  # The request whose report routine cancelled SDOCA01 still handed over its whole record.
  expect("the audit record of the request cancelled from its FERRMSG is not whole" audits
         MATCHES
         "audit 0007 Sdoca01 inserts 0000000 operation 00002 key 0000 mode 000 status 0000006 ca24 CANC")
  # The shop's CATFILE was asked as the catalogue is asked, with six arguments.
  read_lines("${root}/shop-catalog.txt" asked)
  expect("CATFILE was asked otherwise: ${asked}" asked STREQUAL
         "asked 0006 SDOCA04  operation 00005 key 0000 mode 00r marker 0")
  expect("SDOCA04's file is not where the shop's catalogue says" EXISTS
         "${root}/SHOP/SDOCA04.DAT")
  # The built-ins were not called: no trail, no error log of their own.
  expect("the built-in audit trail was written" NOT EXISTS "${root}/_sdoc/audit.log")
  expect("the built-in error log was written" NOT EXISTS "${root}/_sdoc/errors.log")

  # With physical cancels libcob unloads the shop's FERRMSG at every cancel and loads it again
  # at the next report: the same answers.
  set(root "${WORK}/physical")
  cob_run(shoprun "${root}" ENV ${shop_path} "COB_PHYSICAL_CANCEL=1")
  expect("the shop's run unit failed with physical cancels" rc EQUAL 0 AND out MATCHES
         "shop OK")
  read_lines("${root}/shop-errors.txt" physical_errors)
  expect("the reports differ with physical cancels: ${physical_errors}" physical_errors
         STREQUAL errors)

  # With the lookup turned off the built-ins answer, although the shop's routines are there.
  set(root "${WORK}/builtin")
  cob_run(shoprun "${root}" ENV ${shop_path} "SDOC_RUN_UNIT_LOOKUP=off")
  expect("SDOCA04 has no catalogue entry under the built-in catalogue" out MATCHES
         "SDOCA04 insert: 0000004")
  expect("the shop's AUDFILE was called with the lookup off" NOT EXISTS
         "${root}/shop-audit.txt")
  expect("the shop's FERRMSG was called with the lookup off" NOT EXISTS
         "${root}/shop-errors.txt")
  expect("the built-in audit trail was not written" EXISTS "${root}/_sdoc/audit.log")

elseif(SCENARIO STREQUAL "catalog_failure")
  foreach(routine FERRMSG AUDFILE CATFILE)
    cob_build(module ${routine} shop/${routine}.cob)
  endforeach()
  cob_build(module CATEXIT shop/CATEXIT.cob)
  cob_build(program catfail shop/CATFAIL.cob)
  cob_build(program catcheck shop/CATCHECK.cob)
  set(root "${WORK}/data")
  cob_run(catfail "${root}" ENV "COB_LIBRARY_PATH=${WORK}/mods:${MODULES}")
  expect("the catalogue failure must end the run with FERRMSG's 7, not ${rc}" rc EQUAL 7)
  expect("the run went on after the catalogue failure" NOT out MATCHES "went on")
  read_lines("${root}/shop-errors.txt" errors)
  expect("FERRMSG was not told of the catalogue failure: ${errors}" errors MATCHES
         "name CATFILE  operation 0005 status 0002 failure S")
  # STOP RUN ran the run unit's exit procedure and closed its file: every record is there.
  read_lines("${root}/shop-exit.txt" exit_note)
  expect("the run unit's exit procedure did not run" exit_note STREQUAL
         "the exit procedure ran")
  cob_run(catcheck "${root}" KEEP)
  expect("the run unit's indexed file lost records: ${out}" rc EQUAL 0 AND out MATCHES
         "orders: 000500")

elseif(SCENARIO STREQUAL "copybooks" OR SCENARIO STREQUAL "dialects")
  # Every copybook compiles, and its buffers are as wide as the module takes them: a program
  # that copies them all prints each width, which must be what `sdoc routines` says; and a
  # binary word of the common area holds its bytes little-endian, as the module reads it.
  # "dialects": the same under every dialect of cobc that the COBOL guide names: as they
  # are, and for the strict standard ones with COMP-5 replaced by BINARY and
  # -fbinary-byteorder=native.
  execute_process(COMMAND "${SDOC}" routines --json RESULT_VARIABLE code OUTPUT_VARIABLE json)
  expect("sdoc routines --json failed" code EQUAL 0)
  string(JSON count LENGTH "${json}")
  math(EXPR last "${count} - 1")
  set(copies "")
  set(displays "")
  set(expected "common 250542|audit 325 60|entry 174|word 258|")
  foreach(i RANGE ${last})
    string(JSON name GET "${json}" ${i} routine)
    string(JSON args GET "${json}" ${i} arguments)
    string(JSON record GET "${json}" ${i} record)
    string(JSON key0 GET "${json}" ${i} key_0)
    string(JSON key1 GET "${json}" ${i} key_1)
    string(JSON key2 GET "${json}" ${i} key_2)
    string(APPEND copies "       COPY ${name}.\n")
    string(APPEND displays "           DISPLAY \"${name} \" FUNCTION LENGTH(${name}-RECORD)\n")
    set(line "${name} ${record}")
    if(args GREATER 6)
      string(APPEND displays "                   \" \" FUNCTION LENGTH(${name}-KEY1)\n")
      string(APPEND line " ${key1}")
    endif()
    if(args GREATER 7)
      string(APPEND displays "                   \" \" FUNCTION LENGTH(${name}-KEY2)\n")
      string(APPEND line " ${key2}")
    endif()
    if(name MATCHES "SDOCA(17|19|20)")
      string(APPEND displays "                   \" \" FUNCTION LENGTH(${name}-KEY0)\n")
      string(APPEND line " ${key0}")
    endif()
    string(APPEND expected "${line}|")
  endforeach()
  # dialect|how: "as-is", "binary" (COMP-5 replaced, native byte order), or "compile" (as
  # they are, compiled only: the dialect has no FUNCTION LENGTH for the widths).
  if(SCENARIO STREQUAL "copybooks")
    set(dialects "default|as-is")
  else()
    set(dialects
        "ibm|as-is" "ibm-strict|as-is" "mf|as-is" "mf-strict|as-is" "mvs|as-is"
        "bs2000|as-is" "bs2000-strict|as-is" "acu|as-is" "acu-strict|as-is" "rm|as-is"
        "rm-strict|compile" "cobol85|binary" "cobol2002|binary" "cobol2014|binary"
        "xopen|binary" "mvs-strict|binary")
  endif()
  foreach(dialect_how IN LISTS dialects)
    string(REPLACE "|" ";" dialect_how "${dialect_how}")
    list(GET dialect_how 0 dialect)
    list(GET dialect_how 1 how)
    set(words "")
    set(flags "")
    if(how STREQUAL "binary")
      set(words " REPLACING ==COMP-5== BY ==BINARY==")
      set(flags -fbinary-byteorder=native)
    endif()
    if(dialect MATCHES "^acu")
      list(APPEND flags -fno-console-is-crt)  # this program's DISPLAY to stdout, not a screen
    endif()
    file(WRITE "${WORK}/widths.cob"
         "       IDENTIFICATION DIVISION.\n"
         "       PROGRAM-ID. WIDTHS.\n"
         "       DATA DIVISION.\n"
         "       WORKING-STORAGE SECTION.\n"
         "       COPY SDOCCOMM${words}.\n       COPY SDOCARGS.\n       COPY SDOCAUDR.\n"
         "       COPY SDOCCATE.\n       COPY SDOCSUIT${words}.\n"
         "${copies}"
         "       01  WORD-SHOWN PIC 9(4).\n"
         "       PROCEDURE DIVISION.\n"
         "           DISPLAY \"common \" FUNCTION LENGTH(SDOC-COMMON-AREA)\n"
         "           DISPLAY \"audit \" FUNCTION LENGTH(SDOC-AUDIT-RECORD) \" \"\n"
         "                   FUNCTION LENGTH(SDOC-AUDIT-KEY)\n"
         "           DISPLAY \"entry \" FUNCTION LENGTH(SDOC-CATALOG-ENTRY)\n"
         # bytes 2 and 1 at offset 2059 (the 9th argument's word): 258 read little-endian
         "           MOVE FUNCTION CHAR(3) TO SDOC-COMMON-AREA(2060:1)\n"
         "           MOVE FUNCTION CHAR(2) TO SDOC-COMMON-AREA(2061:1)\n"
         "           MOVE SDOC-CA-BTRV-WORD TO WORD-SHOWN\n"
         "           DISPLAY \"word \" WORD-SHOWN\n"
         "${displays}"
         "           STOP RUN.\n")
    if(how STREQUAL "compile")
      file(WRITE "${WORK}/widths.cob"
           "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. WIDTHS.\n"
           "       DATA DIVISION.\n       WORKING-STORAGE SECTION.\n"
           "       COPY SDOCCOMM.\n       COPY SDOCARGS.\n       COPY SDOCAUDR.\n"
           "       COPY SDOCCATE.\n       COPY SDOCSUIT.\n${copies}"
           "       PROCEDURE DIVISION.\n           STOP RUN.\n")
    endif()
    execute_process(COMMAND "${COBC}" -x -std=${dialect} ${flags} -o "${WORK}/widths"
                            -I "${COPYBOOKS}" "${WORK}/widths.cob"
                    RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE cobc_out)
    expect("the copybooks do not compile under -std=${dialect} ${flags}${words}:\n${cobc_out}${err}"
           rc EQUAL 0)
    if(how STREQUAL "compile")
      continue()
    endif()
    cob_run(widths "${WORK}/data")
    # FUNCTION LENGTH displays with leading zeros.
    string(REGEX REPLACE " 0+([0-9])" " \\1" shown "${out}")
    string(REPLACE "\n" "|" shown "${shown}")
    expect("under -std=${dialect}, the copybooks' widths differ from the module's:\n${shown}\nexpected:\n${expected}"
           shown STREQUAL expected)
  endforeach()

else()
  message(FATAL_ERROR "unknown SCENARIO ${SCENARIO}")
endif()
