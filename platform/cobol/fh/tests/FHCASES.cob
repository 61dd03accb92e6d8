      * The handler's statuses and orders, one case a line: each case
      * runs a statement and checks the file status (and what it read)
      * against the one COBOL gives. Prints "FAIL ..." for each case
      * that differs and ends with RETURN-CODE = the number of them.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. FHCASES.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT CUST ASSIGN TO "cust.dat"
               ORGANIZATION INDEXED ACCESS DYNAMIC
               RECORD KEY IS C-ID
               ALTERNATE RECORD KEY IS C-CITY WITH DUPLICATES
               ALTERNATE RECORD KEY IS C-SPLIT = C-ZONE C-NUM
               ALTERNATE RECORD KEY IS C-TAG SUPPRESS WHEN SPACES
               LOCK MODE IS MANUAL
               FILE STATUS IS FS.
      * The same file through a second handle, read in sequence.
           SELECT CUST2 ASSIGN TO "cust.dat"
               ORGANIZATION INDEXED ACCESS SEQUENTIAL
               RECORD KEY IS C2-ID
               ALTERNATE RECORD KEY IS C2-CITY WITH DUPLICATES
               ALTERNATE RECORD KEY IS C2-SPLIT = C2-ZONE C2-NUM
               ALTERNATE RECORD KEY IS C2-TAG SUPPRESS WHEN SPACES
               LOCK MODE IS MANUAL
               FILE STATUS IS FS.
      * The same file again, locking every record it reads.
           SELECT CUSTA ASSIGN TO "cust.dat"
               ORGANIZATION INDEXED ACCESS DYNAMIC
               RECORD KEY IS CA-ID
               ALTERNATE RECORD KEY IS CA-CITY WITH DUPLICATES
               ALTERNATE RECORD KEY IS CA-SPLIT = CA-ZONE CA-NUM
               ALTERNATE RECORD KEY IS CA-TAG SUPPRESS WHEN SPACES
               LOCK MODE IS AUTOMATIC
               FILE STATUS IS FS.
      * The same name with other keys: 39.
           SELECT OTHERKEYS ASSIGN TO "cust.dat"
               ORGANIZATION INDEXED ACCESS DYNAMIC
               RECORD KEY IS O-ID
               FILE STATUS IS FS.
           SELECT OPTIONAL MISSING ASSIGN TO "none.dat"
               ORGANIZATION INDEXED ACCESS DYNAMIC
               RECORD KEY IS M-ID
               FILE STATUS IS FS.
           SELECT NOFILE ASSIGN TO "absent.dat"
               ORGANIZATION INDEXED ACCESS DYNAMIC
               RECORD KEY IS A-ID
               FILE STATUS IS FS.
           SELECT OUTSIDE ASSIGN TO "../outside.dat"
               ORGANIZATION INDEXED ACCESS DYNAMIC
               RECORD KEY IS X-ID
               FILE STATUS IS FS.
           SELECT VAR ASSIGN TO "var.dat"
               ORGANIZATION INDEXED ACCESS DYNAMIC
               RECORD KEY IS V-ID
               FILE STATUS IS FS.
           SELECT SEQ ASSIGN TO "seq.dat"
               ORGANIZATION INDEXED ACCESS SEQUENTIAL
               RECORD KEY IS S-ID
               FILE STATUS IS FS.
           SELECT EXCL ASSIGN TO "excl.dat"
               ORGANIZATION INDEXED ACCESS DYNAMIC
               RECORD KEY IS E-ID
               LOCK MODE IS EXCLUSIVE
               FILE STATUS IS FS.
           SELECT EXCL2 ASSIGN TO "excl.dat"
               ORGANIZATION INDEXED ACCESS DYNAMIC
               RECORD KEY IS E2-ID
               FILE STATUS IS FS.
      * A DD_ variable names this one (DD_MAPPED=data/mapped.dat).
           SELECT MAPPED ASSIGN TO "MAPPED"
               ORGANIZATION INDEXED ACCESS DYNAMIC
               RECORD KEY IS P-ID
               FILE STATUS IS FS.
      * An absolute name through a variable: inside a folder root it
      * is taken relative to the root; a server root has no place for
      * it (FHABS and the status wanted come from the driver).
           SELECT ABSNAME ASSIGN TO "$FHABS/abs.dat"
               ORGANIZATION INDEXED ACCESS DYNAMIC
               RECORD KEY IS AB-ID
               FILE STATUS IS FS.
           SELECT LOG ASSIGN TO "cases.log"
               ORGANIZATION LINE SEQUENTIAL
               FILE STATUS IS FS.
       DATA DIVISION.
       FILE SECTION.
       FD CUST.
       01 C-REC.
          05 C-ID PIC X(4).
          05 C-CITY PIC X(6).
          05 C-ZONE PIC X(2).
          05 C-NUM PIC X(2).
          05 C-TAG PIC X(3).
          05 C-DATA PIC X(13).
       FD CUST2.
       01 C2-REC.
          05 C2-ID PIC X(4).
          05 C2-CITY PIC X(6).
          05 C2-ZONE PIC X(2).
          05 C2-NUM PIC X(2).
          05 C2-TAG PIC X(3).
          05 C2-DATA PIC X(13).
       FD CUSTA.
       01 CA-REC.
          05 CA-ID PIC X(4).
          05 CA-CITY PIC X(6).
          05 CA-ZONE PIC X(2).
          05 CA-NUM PIC X(2).
          05 CA-TAG PIC X(3).
          05 CA-DATA PIC X(13).
       FD OTHERKEYS.
       01 O-REC.
          05 O-ID PIC X(6).
          05 FILLER PIC X(24).
       FD MISSING.
       01 M-REC.
          05 M-ID PIC X(4).
          05 FILLER PIC X(6).
       FD NOFILE.
       01 A-REC.
          05 A-ID PIC X(4).
       FD OUTSIDE.
       01 X-REC.
          05 X-ID PIC X(4).
       FD VAR RECORD VARYING 8 TO 40 DEPENDING ON V-LEN.
       01 V-REC.
          05 V-ID PIC X(4).
          05 V-DATA PIC X(36).
       FD SEQ.
       01 S-REC.
          05 S-ID PIC X(4).
          05 S-DATA PIC X(6).
       FD EXCL.
       01 E-REC.
          05 E-ID PIC X(4).
       FD EXCL2.
       01 E2-REC.
          05 E2-ID PIC X(4).
       FD MAPPED.
       01 P-REC.
          05 P-ID PIC X(4).
       FD ABSNAME.
       01 AB-REC.
          05 AB-ID PIC X(4).
       FD LOG.
       01 L-REC PIC X(40).
       WORKING-STORAGE SECTION.
       01 FS PIC XX.
       01 WANT PIC XX.
       01 CASE-NAME PIC X(30).
       01 FAILS PIC 9(4) VALUE 0.
       01 V-LEN PIC 9(4).
       01 GOT-IDS PIC X(40).
       01 WANT-IDS PIC X(40).
       01 RC PIC S9(9) COMP-5.
       PROCEDURE DIVISION.
       MAIN.
           MOVE "open output creates" TO CASE-NAME
           OPEN OUTPUT CUST MOVE "00" TO WANT PERFORM CHECK
           MOVE "open twice" TO CASE-NAME
           OPEN INPUT CUST MOVE "41" TO WANT PERFORM CHECK
           MOVE "read on output" TO CASE-NAME
           MOVE "0001" TO C-ID
           READ CUST MOVE "47" TO WANT PERFORM CHECK
      *    Written out of order; cities repeat; tags blank on two.
           MOVE "write" TO CASE-NAME
           MOVE "0003PARIS 0102AAAdata-3" TO C-REC
           WRITE C-REC MOVE "00" TO WANT PERFORM CHECK
           MOVE "0001LYON  0101   data-1" TO C-REC
           WRITE C-REC MOVE "00" TO WANT PERFORM CHECK
           MOVE "write duplicate alternate" TO CASE-NAME
           MOVE "0005PARIS 0201BBBdata-5" TO C-REC
           WRITE C-REC MOVE "02" TO WANT PERFORM CHECK
           MOVE "0002PARIS 0103   data-2" TO C-REC
           WRITE C-REC MOVE "02" TO WANT PERFORM CHECK
           MOVE "0004NANTES0202CCCdata-4" TO C-REC
           WRITE C-REC MOVE "00" TO WANT PERFORM CHECK
           MOVE "write duplicate prime" TO CASE-NAME
           MOVE "0004ROUEN 0909DDDdata-x" TO C-REC
           WRITE C-REC MOVE "22" TO WANT PERFORM CHECK
           MOVE "write duplicate unique alt" TO CASE-NAME
           MOVE "0009ROUEN 0202EEEdata-x" TO C-REC
           WRITE C-REC MOVE "22" TO WANT PERFORM CHECK
           CLOSE CUST
           MOVE "close twice" TO CASE-NAME
           CLOSE CUST MOVE "42" TO WANT PERFORM CHECK
           MOVE "other keys" TO CASE-NAME
           OPEN INPUT OTHERKEYS MOVE "39" TO WANT PERFORM CHECK

           OPEN I-O CUST
           MOVE "read random" TO CASE-NAME
           MOVE "0004" TO C-ID
           READ CUST MOVE "00" TO WANT PERFORM CHECK
           IF C-DATA NOT = "data-4" PERFORM BAD-DATA END-IF
           MOVE "read random missing" TO CASE-NAME
           MOVE "0007" TO C-ID
           READ CUST MOVE "23" TO WANT PERFORM CHECK
           MOVE "read next after failed read" TO CASE-NAME
           READ CUST NEXT MOVE "46" TO WANT PERFORM CHECK
           MOVE "read by alternate, first dup" TO CASE-NAME
           MOVE "PARIS " TO C-CITY
           READ CUST KEY IS C-CITY MOVE "00" TO WANT PERFORM CHECK
           IF C-ID NOT = "0003" PERFORM BAD-DATA END-IF
           MOVE "dups in the order written" TO CASE-NAME
           MOVE "000300050002" TO WANT-IDS
           MOVE C-ID TO GOT-IDS
           READ CUST NEXT STRING GOT-IDS DELIMITED SPACE
              C-ID INTO GOT-IDS
           READ CUST NEXT STRING GOT-IDS DELIMITED SPACE
              C-ID INTO GOT-IDS
           PERFORM CHECK-IDS
           MOVE "split key" TO CASE-NAME
           MOVE "02" TO C-ZONE MOVE "01" TO C-NUM
           READ CUST KEY IS C-SPLIT MOVE "00" TO WANT PERFORM CHECK
           IF C-ID NOT = "0005" PERFORM BAD-DATA END-IF

           MOVE "start =" TO CASE-NAME
           MOVE "0003" TO C-ID
           START CUST KEY = C-ID MOVE "00" TO WANT PERFORM CHECK
           MOVE "000300040005" TO WANT-IDS PERFORM NEXT-THREE
           MOVE "start >" TO CASE-NAME
           MOVE "0003" TO C-ID
           START CUST KEY > C-ID MOVE "00" TO WANT PERFORM CHECK
           MOVE "00040005" TO WANT-IDS PERFORM NEXT-THREE
           MOVE "start >= between" TO CASE-NAME
           MOVE "0002" TO C-ID
           START CUST KEY >= C-ID MOVE "00" TO WANT PERFORM CHECK
           MOVE "000200030004" TO WANT-IDS PERFORM NEXT-THREE
           MOVE "start < then previous" TO CASE-NAME
           MOVE "0003" TO C-ID
           START CUST KEY < C-ID MOVE "00" TO WANT PERFORM CHECK
           MOVE "00020001" TO WANT-IDS PERFORM PREV-THREE
           MOVE "start <= then previous" TO CASE-NAME
           MOVE "0003" TO C-ID
           START CUST KEY <= C-ID MOVE "00" TO WANT PERFORM CHECK
           MOVE "000300020001" TO WANT-IDS PERFORM PREV-THREE
           MOVE "start first" TO CASE-NAME
           START CUST FIRST MOVE "00" TO WANT PERFORM CHECK
           MOVE "000100020003" TO WANT-IDS PERFORM NEXT-THREE
           MOVE "start last" TO CASE-NAME
           START CUST LAST MOVE "00" TO WANT PERFORM CHECK
           MOVE "000500040003" TO WANT-IDS PERFORM PREV-THREE
           MOVE "start > last" TO CASE-NAME
           MOVE "0005" TO C-ID
           START CUST KEY > C-ID MOVE "23" TO WANT PERFORM CHECK
           MOVE "read next after failed start" TO CASE-NAME
           READ CUST NEXT MOVE "46" TO WANT PERFORM CHECK
           MOVE "start partial =" TO CASE-NAME
           MOVE "NA" TO C-CITY
           START CUST KEY = C-CITY(1:2) MOVE "00" TO WANT PERFORM CHECK
           MOVE "000400030005" TO WANT-IDS PERFORM NEXT-THREE
           MOVE "start partial = none" TO CASE-NAME
           MOVE "NB" TO C-CITY
           START CUST KEY = C-CITY(1:2) MOVE "23" TO WANT PERFORM CHECK
           MOVE "start partial >" TO CASE-NAME
           MOVE "LY" TO C-CITY
           START CUST KEY > C-CITY(1:2) MOVE "00" TO WANT PERFORM CHECK
           MOVE "000400030005" TO WANT-IDS PERFORM NEXT-THREE
           MOVE "start partial <=" TO CASE-NAME
           MOVE "LY" TO C-CITY
           START CUST KEY <= C-CITY(1:2) MOVE "00" TO WANT PERFORM CHECK
           MOVE "0001" TO WANT-IDS PERFORM PREV-THREE
           MOVE "suppressed key leaves blanks out" TO CASE-NAME
           MOVE LOW-VALUES TO C-TAG
           START CUST KEY >= C-TAG MOVE "00" TO WANT PERFORM CHECK
           MOVE "000300050004" TO WANT-IDS PERFORM NEXT-THREE
           MOVE "read next at end" TO CASE-NAME
           START CUST LAST MOVE "00" TO WANT PERFORM CHECK
           READ CUST NEXT MOVE "00" TO WANT PERFORM CHECK
           READ CUST NEXT MOVE "10" TO WANT PERFORM CHECK
           MOVE "read next after end" TO CASE-NAME
           READ CUST NEXT MOVE "46" TO WANT PERFORM CHECK

           MOVE "rewrite changes an alternate" TO CASE-NAME
           MOVE "0001" TO C-ID
           READ CUST MOVE "00" TO WANT PERFORM CHECK
           MOVE "ROUEN " TO C-CITY
           REWRITE C-REC MOVE "00" TO WANT PERFORM CHECK
           MOVE "ROUEN " TO C-CITY
           READ CUST KEY IS C-CITY MOVE "00" TO WANT PERFORM CHECK
           IF C-ID NOT = "0001" PERFORM BAD-DATA END-IF
           MOVE "rewrite to a duplicate alternate" TO CASE-NAME
           MOVE "0003" TO C-ID
           READ CUST MOVE "00" TO WANT PERFORM CHECK
           MOVE "ROUEN " TO C-CITY
           REWRITE C-REC MOVE "02" TO WANT PERFORM CHECK
           MOVE "PARIS " TO C-CITY
           REWRITE C-REC MOVE "02" TO WANT PERFORM CHECK
           MOVE "rewrite keeping a shared value" TO CASE-NAME
           MOVE "0003" TO C-ID
           READ CUST MOVE "00" TO WANT PERFORM CHECK
           REWRITE C-REC MOVE "00" TO WANT PERFORM CHECK
           MOVE "rewrite missing" TO CASE-NAME
           MOVE "0008ROUEN 0808   data-8" TO C-REC
           REWRITE C-REC MOVE "23" TO WANT PERFORM CHECK
           MOVE "rewrite duplicate unique alt" TO CASE-NAME
           MOVE "0001ROUEN 0202   data-1" TO C-REC
           REWRITE C-REC MOVE "22" TO WANT PERFORM CHECK
           MOVE "delete" TO CASE-NAME
           MOVE "0002" TO C-ID
           DELETE CUST MOVE "00" TO WANT PERFORM CHECK
           READ CUST MOVE "23" TO WANT PERFORM CHECK
           MOVE "delete missing" TO CASE-NAME
           DELETE CUST MOVE "23" TO WANT PERFORM CHECK
           MOVE "read next continues past a delete" TO CASE-NAME
           MOVE "0003" TO C-ID
           READ CUST MOVE "00" TO WANT PERFORM CHECK
           MOVE "0004" TO C-ID
           DELETE CUST MOVE "00" TO WANT PERFORM CHECK
           MOVE "0005" TO WANT-IDS PERFORM NEXT-THREE
           MOVE "read next after a write elsewhere" TO CASE-NAME
           MOVE "0001" TO C-ID
           READ CUST MOVE "00" TO WANT PERFORM CHECK
           MOVE "0009LILLE 0505FFFdata-9" TO C-REC
           WRITE C-REC MOVE "00" TO WANT PERFORM CHECK
           MOVE "000300050009" TO WANT-IDS PERFORM NEXT-THREE

           MOVE "lock held by another handle" TO CASE-NAME
           MOVE "0003" TO C-ID
           READ CUST WITH LOCK MOVE "00" TO WANT PERFORM CHECK
           OPEN I-O CUST2
           READ CUST2 MOVE "00" TO WANT PERFORM CHECK
           MOVE "locked read answers 51" TO CASE-NAME
           READ CUST2 WITH LOCK MOVE "51" TO WANT PERFORM CHECK
           MOVE "a plain read is not held up" TO CASE-NAME
           READ CUST2 NO LOCK MOVE "00" TO WANT PERFORM CHECK
           IF C2-ID NOT = "0003" PERFORM BAD-DATA END-IF
           MOVE "rewrite of a held record" TO CASE-NAME
           MOVE "0003" TO C-ID
           READ CUST NO LOCK
           CALL "SDOCFHUNLOCK"
           MOVE "the lock goes with unlock" TO CASE-NAME
           START CUST2 FIRST
           READ CUST2 NEXT
           READ CUST2 NEXT WITH LOCK MOVE "00" TO WANT PERFORM CHECK
           IF C2-ID NOT = "0003" PERFORM BAD-DATA END-IF
           MOVE "rewrite held by another handle" TO CASE-NAME
           MOVE "0003" TO C-ID
           READ CUST NO LOCK
           REWRITE C-REC MOVE "51" TO WANT PERFORM CHECK
           MOVE "sequential rewrite" TO CASE-NAME
           MOVE "changed" TO C2-DATA
           REWRITE C2-REC MOVE "00" TO WANT PERFORM CHECK
           MOVE "sequential rewrite without read" TO CASE-NAME
           REWRITE C2-REC MOVE "43" TO WANT PERFORM CHECK
           MOVE "sequential rewrite changing prime" TO CASE-NAME
           READ CUST2 NEXT
           MOVE "0006" TO C2-ID
           REWRITE C2-REC MOVE "21" TO WANT PERFORM CHECK
           CLOSE CUST2
           MOVE "0003" TO C-ID
           READ CUST MOVE "00" TO WANT PERFORM CHECK
           IF C-DATA NOT = "changed" PERFORM BAD-DATA END-IF
           CLOSE CUST
           MOVE "automatic: a read locks" TO CASE-NAME
           OPEN I-O CUST CUSTA
           MOVE "0001" TO CA-ID
           READ CUSTA MOVE "00" TO WANT PERFORM CHECK
           MOVE "0001" TO C-ID
           READ CUST WITH LOCK MOVE "51" TO WANT PERFORM CHECK
           MOVE "automatic: the next read frees it" TO CASE-NAME
           MOVE "0003" TO CA-ID
           READ CUSTA MOVE "00" TO WANT PERFORM CHECK
           MOVE "0001" TO C-ID
           READ CUST WITH LOCK MOVE "00" TO WANT PERFORM CHECK
           MOVE "kept locks stay through reads" TO CASE-NAME
           MOVE "0005" TO C-ID
           READ CUST WITH KEPT LOCK MOVE "00" TO WANT PERFORM CHECK
           MOVE "0009" TO C-ID
           READ CUST WITH KEPT LOCK MOVE "00" TO WANT PERFORM CHECK
           MOVE "0005" TO CA-ID
           READ CUSTA MOVE "51" TO WANT PERFORM CHECK
           MOVE "write with lock" TO CASE-NAME
           MOVE "0011LILLE 1111HHHdata-11" TO C-REC
           WRITE C-REC WITH LOCK MOVE "02" TO WANT PERFORM CHECK
           MOVE "0011" TO CA-ID
           READ CUSTA MOVE "51" TO WANT PERFORM CHECK
           MOVE "unlock frees kept locks" TO CASE-NAME
           CALL "SDOCFHUNLOCK"
           MOVE "0005" TO CA-ID
           READ CUSTA MOVE "00" TO WANT PERFORM CHECK
           MOVE "close frees the locks" TO CASE-NAME
           CLOSE CUSTA
           MOVE "0005" TO C-ID
           READ CUST WITH LOCK MOVE "00" TO WANT PERFORM CHECK
           CLOSE CUST

           MOVE "write on input" TO CASE-NAME
           OPEN INPUT CUST
           WRITE C-REC MOVE "48" TO WANT PERFORM CHECK
           MOVE "rewrite on input" TO CASE-NAME
           REWRITE C-REC MOVE "49" TO WANT PERFORM CHECK
           MOVE "delete on input" TO CASE-NAME
           DELETE CUST MOVE "49" TO WANT PERFORM CHECK
           CLOSE CUST

           MOVE "sequential output in order" TO CASE-NAME
           OPEN OUTPUT SEQ
           MOVE "0001one" TO S-REC
           WRITE S-REC MOVE "00" TO WANT PERFORM CHECK
           MOVE "0003three" TO S-REC
           WRITE S-REC MOVE "00" TO WANT PERFORM CHECK
           MOVE "sequential write out of order" TO CASE-NAME
           MOVE "0002two" TO S-REC
           WRITE S-REC MOVE "21" TO WANT PERFORM CHECK
           CLOSE SEQ
           MOVE "extend past the last" TO CASE-NAME
           OPEN EXTEND SEQ MOVE "00" TO WANT PERFORM CHECK
           MOVE "0002two" TO S-REC
           WRITE S-REC MOVE "21" TO WANT PERFORM CHECK
           MOVE "0004four" TO S-REC
           WRITE S-REC MOVE "00" TO WANT PERFORM CHECK
           CLOSE SEQ
           MOVE "sequential read in key order" TO CASE-NAME
           OPEN INPUT SEQ
           MOVE SPACES TO GOT-IDS
           PERFORM 4 TIMES
              READ SEQ
              IF FS = "00"
                 STRING GOT-IDS DELIMITED SPACE S-ID
                    INTO GOT-IDS
              END-IF
           END-PERFORM
           MOVE "000100030004" TO WANT-IDS PERFORM CHECK-IDS
           MOVE "10" TO WANT PERFORM CHECK
           CLOSE SEQ

           MOVE "variable records" TO CASE-NAME
           OPEN OUTPUT VAR
           MOVE "V001short" TO V-REC MOVE 9 TO V-LEN
           WRITE V-REC MOVE "00" TO WANT PERFORM CHECK
           MOVE "V002a record forty bytes long.........." TO V-REC
           MOVE 40 TO V-LEN
           WRITE V-REC MOVE "00" TO WANT PERFORM CHECK
           MOVE "variable record too short" TO CASE-NAME
           MOVE "V003" TO V-REC MOVE 4 TO V-LEN
           WRITE V-REC MOVE "44" TO WANT PERFORM CHECK
           CLOSE VAR
           OPEN INPUT VAR
           MOVE "variable length read back" TO CASE-NAME
           MOVE ALL "*" TO V-REC
           MOVE "V001" TO V-ID
      *    libcob 3.1.2 gives a handler's record length to the record
      *    area, not to the DEPENDING ON item: the bytes are checked.
           READ VAR MOVE "00" TO WANT PERFORM CHECK
           IF V-REC(1:9) NOT = "V001short" PERFORM BAD-VAR END-IF
           READ VAR NEXT MOVE "00" TO WANT PERFORM CHECK
           IF V-REC NOT = "V002a record forty bytes long.........."
              PERFORM BAD-VAR END-IF
           CLOSE VAR

           MOVE "optional missing input" TO CASE-NAME
           OPEN INPUT MISSING MOVE "05" TO WANT PERFORM CHECK
           READ MISSING NEXT MOVE "10" TO WANT PERFORM CHECK
           CLOSE MISSING
           MOVE "optional missing i-o creates" TO CASE-NAME
           OPEN I-O MISSING MOVE "05" TO WANT PERFORM CHECK
           MOVE "M001" TO M-ID
           WRITE M-REC MOVE "00" TO WANT PERFORM CHECK
           CLOSE MISSING
           OPEN INPUT MISSING MOVE "00" TO WANT PERFORM CHECK
           CLOSE MISSING
           MOVE "missing file" TO CASE-NAME
           OPEN INPUT NOFILE MOVE "35" TO WANT PERFORM CHECK
           MOVE "name outside the root" TO CASE-NAME
           OPEN OUTPUT OUTSIDE MOVE "31" TO WANT PERFORM CHECK

           MOVE "exclusive" TO CASE-NAME
           OPEN OUTPUT EXCL CLOSE EXCL
           OPEN I-O EXCL MOVE "00" TO WANT PERFORM CHECK
           OPEN INPUT EXCL2 MOVE "61" TO WANT PERFORM CHECK
           CLOSE EXCL
           OPEN INPUT EXCL2 MOVE "00" TO WANT PERFORM CHECK
           CLOSE EXCL2

           MOVE "DD_ mapping" TO CASE-NAME
           OPEN OUTPUT MAPPED MOVE "00" TO WANT PERFORM CHECK
           CLOSE MAPPED

           MOVE "absolute name" TO CASE-NAME
           ACCEPT WANT FROM ENVIRONMENT "FHABS_WANT"
           OPEN OUTPUT ABSNAME PERFORM CHECK
           IF FS = "00" CLOSE ABSNAME END-IF

           MOVE "rollback drops the write" TO CASE-NAME
           OPEN I-O CUST
           CALL "SDOCFHBEGIN" RETURNING RC
           IF RC NOT = 0 PERFORM BAD-DATA END-IF
           MOVE "0010PARIS 1010GGGdata-10" TO C-REC
           WRITE C-REC MOVE "02" TO WANT PERFORM CHECK
           CALL "SDOCFHROLLBACK" RETURNING RC
           IF RC NOT = 0 PERFORM BAD-DATA END-IF
           MOVE "0010" TO C-ID
           READ CUST MOVE "23" TO WANT PERFORM CHECK
           MOVE "commit keeps the write" TO CASE-NAME
           CALL "SDOCFHBEGIN" RETURNING RC
           MOVE "0010PARIS 1010GGGdata-10" TO C-REC
           WRITE C-REC MOVE "02" TO WANT PERFORM CHECK
           CALL "SDOCFHCOMMIT" RETURNING RC
           IF RC NOT = 0 PERFORM BAD-DATA END-IF
           MOVE "0010" TO C-ID
           READ CUST MOVE "00" TO WANT PERFORM CHECK
           MOVE "commit without begin" TO CASE-NAME
           CALL "SDOCFHCOMMIT" RETURNING RC
           IF RC NOT = 39 PERFORM BAD-DATA END-IF
           CLOSE CUST

           MOVE "line sequential goes to libcob" TO CASE-NAME
           OPEN OUTPUT LOG MOVE "00" TO WANT PERFORM CHECK
           MOVE "written by libcob" TO L-REC
           WRITE L-REC
           CLOSE LOG

           DISPLAY "cases done, failures: " FAILS
           MOVE FAILS TO RETURN-CODE
           STOP RUN.

       CHECK.
           IF FS NOT = WANT
              DISPLAY "FAIL " CASE-NAME ": status " FS
                 ", expected " WANT
              ADD 1 TO FAILS
           END-IF.

       BAD-DATA.
           DISPLAY "FAIL " CASE-NAME ": read " C-REC
           ADD 1 TO FAILS.

       BAD-VAR.
           DISPLAY "FAIL " CASE-NAME ": read " V-LEN " " V-REC
           ADD 1 TO FAILS.

       CHECK-IDS.
           IF GOT-IDS NOT = WANT-IDS
              DISPLAY "FAIL " CASE-NAME ": order " GOT-IDS
                 ", expected " WANT-IDS
              ADD 1 TO FAILS
           END-IF.

      * Up to three READ NEXT, the keys read put together.
       NEXT-THREE.
           MOVE SPACES TO GOT-IDS
           PERFORM 3 TIMES
              READ CUST NEXT
              IF FS = "00" OR FS = "02"
                 STRING GOT-IDS DELIMITED SPACE C-ID
                    INTO GOT-IDS
              END-IF
           END-PERFORM
           PERFORM CHECK-IDS.

       PREV-THREE.
           MOVE SPACES TO GOT-IDS
           PERFORM 3 TIMES
              READ CUST PREVIOUS
              IF FS = "00" OR FS = "02"
                 STRING GOT-IDS DELIMITED SPACE C-ID
                    INTO GOT-IDS
              END-IF
           END-PERFORM
           PERFORM CHECK-IDS.
