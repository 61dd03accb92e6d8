      *> The COBOL side of the peer comparison: one program that does
      *> the same work on GnuCOBOL's own indexed file (SIDE "isam") or
      *> through CALL "SDOCA11" (SIDE "module"), as a shop's program
      *> would. Arguments, as the C side takes them:
      *>   SIDE load RECORDS                      (isam only)
      *>   SIDE WORK RECORDS SECONDS START_AT_NS PROCESS PROCESSES FIRST
      *> WORK: insert, get, walk, update. Prints "ops elapsed_ns".
      *> With PEERS_OPS=N in the environment it does exactly N requests,
      *> without the clock and without deleting what it inserted (the
      *> cost benchmark, cost.py).
      *> The indexed file is named by the environment's PEERS_ISAM.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. PEERSCOB.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT ISAM-FILE ASSIGN TO WS-FILE-NAME
               ORGANIZATION IS INDEXED
               ACCESS MODE IS DYNAMIC
               RECORD KEY IS IR-K0
               ALTERNATE RECORD KEY IS IR-K1 WITH DUPLICATES
               FILE STATUS IS WS-FS.
       DATA DIVISION.
       FILE SECTION.
       FD ISAM-FILE.
       01 ISAM-REC.
          05 IR-K0              PIC X(20).
          05 IR-K1              PIC X(30).
          05 IR-REST            PIC X(21).
       WORKING-STORAGE SECTION.
       01 WS-FILE-NAME          PIC X(256) VALUE SPACES.
       01 WS-FS                 PIC XX.
       01 WS-ARG                PIC X(40).
       01 WS-SIDE               PIC X(8).
       01 WS-WORK               PIC X(8).
       01 WS-N                  PIC 9(18) COMP-5.
       01 WS-SECONDS            PIC 9(4)V9(6).
       01 WS-SPAN               PIC S9(18) COMP-5.
       01 WS-START-AT           PIC S9(18) COMP-5.
       01 WS-PROCESS            PIC 9(18) COMP-5.
       01 WS-PROCESSES          PIC 9(18) COMP-5.
       01 WS-FIRST              PIC 9(18) COMP-5.
       01 WS-CLK-FUNC           PIC X.
       01 WS-NOW                PIC S9(18) COMP-5.
       01 WS-BEGIN              PIC S9(18) COMP-5.
       01 WS-END-BY             PIC S9(18) COMP-5.
       01 WS-OPS                PIC 9(18) COMP-5 VALUE 0.
       01 WS-LIMIT              PIC 9(18) COMP-5 VALUE 0.
       01 WS-K                  PIC 9(4) COMP-5.
       01 WS-I                  PIC 9(18) COMP-5.
       01 WS-J                  PIC 9(18) COMP-5.
       01 WS-Q                  PIC 9(18) COMP-5.
       01 WS-MINE               PIC 9(18) COMP-5.
       01 WS-SEED               PIC 9(18) COMP-5.
       01 WS-TAG                PIC 9(18) COMP-5.
       01 WS-DONE               PIC 9 VALUE 0.
       01 WS-OUT-OPS            PIC Z(17)9.
       01 WS-OUT-NS             PIC Z(17)9.
      *> Key 0 and the record, as the C side builds them.
       01 WS-KEY0.
          05 FILLER             PIC X VALUE "K".
          05 WS-KEY0-NUM        PIC 9(19).
       01 WS-KEY1.
          05 FILLER             PIC X(5) VALUE "NAME-".
          05 WS-KEY1-NUM        PIC 9(25).
       01 WS-TAG-TEXT           PIC 9(21).
      *> The module's arguments: the common area first.
       01 WS-COMMON             PIC X(250542) VALUE SPACES.
       01 WS-OPERATION          PIC X(5).
       01 WS-RECORD.
          05 WR-K0              PIC X(20).
          05 WR-K1              PIC X(30).
          05 WR-REST            PIC X(21).
       01 WS-MKEY1              PIC X(30).
       01 WS-STATUS             PIC X(7).
       01 WS-KEY-NUMBER         PIC X(4).
       01 WS-OPEN-MODE          PIC X(3).
       PROCEDURE DIVISION.
       MAIN-PARA.
           ACCEPT WS-SIDE FROM ARGUMENT-VALUE
           ACCEPT WS-WORK FROM ARGUMENT-VALUE
           ACCEPT WS-ARG FROM ARGUMENT-VALUE
           MOVE FUNCTION NUMVAL(WS-ARG) TO WS-N
           ACCEPT WS-FILE-NAME FROM ENVIRONMENT "PEERS_ISAM"
           MOVE SPACES TO WS-ARG
           ACCEPT WS-ARG FROM ENVIRONMENT "PEERS_OPS"
           IF WS-ARG NOT = SPACES
              MOVE FUNCTION NUMVAL(WS-ARG) TO WS-LIMIT
           END-IF
           IF WS-WORK = "load"
              PERFORM LOAD-ISAM
              STOP RUN
           END-IF
           ACCEPT WS-ARG FROM ARGUMENT-VALUE
           MOVE FUNCTION NUMVAL(WS-ARG) TO WS-SECONDS
           COMPUTE WS-SPAN = WS-SECONDS * 1000000000
           ACCEPT WS-ARG FROM ARGUMENT-VALUE
           MOVE FUNCTION NUMVAL(WS-ARG) TO WS-START-AT
           ACCEPT WS-ARG FROM ARGUMENT-VALUE
           MOVE FUNCTION NUMVAL(WS-ARG) TO WS-PROCESS
           ACCEPT WS-ARG FROM ARGUMENT-VALUE
           MOVE FUNCTION NUMVAL(WS-ARG) TO WS-PROCESSES
           ACCEPT WS-ARG FROM ARGUMENT-VALUE
           MOVE FUNCTION NUMVAL(WS-ARG) TO WS-FIRST
           COMPUTE WS-SEED = 1 + WS-PROCESS * 7777
           COMPUTE WS-MINE = (WS-N - WS-PROCESS + WS-PROCESSES - 1)
                             / WS-PROCESSES
           MOVE 0 TO WS-TAG

           PERFORM OPEN-SIDE
      *>   One untimed request first: the file is open and warm.
           MOVE 0 TO WS-I
           PERFORM GET-EQUAL
           IF WS-WORK = "walk"
              PERFORM WALK-FIRST
           END-IF

           MOVE 0 TO WS-BEGIN WS-NOW
           IF WS-LIMIT = 0
              MOVE "W" TO WS-CLK-FUNC
              CALL "PEERCLK" USING WS-CLK-FUNC WS-START-AT END-CALL
              MOVE "N" TO WS-CLK-FUNC
              CALL "PEERCLK" USING WS-CLK-FUNC WS-BEGIN END-CALL
           END-IF
           COMPUTE WS-END-BY = WS-BEGIN + WS-SPAN
           PERFORM UNTIL WS-DONE = 1
              PERFORM VARYING WS-K FROM 1 BY 1
                      UNTIL WS-K > 32
                         OR (WS-LIMIT > 0 AND WS-OPS >= WS-LIMIT)
                 EVALUATE WS-WORK
                    WHEN "insert"
                       COMPUTE WS-I = WS-FIRST + WS-OPS
                       PERFORM MAKE-RECORD
                       PERFORM INSERT-RECORD
                    WHEN "get"
                       PERFORM NEXT-RANDOM
                       COMPUTE WS-I = FUNCTION MOD(WS-SEED, WS-N)
                       PERFORM GET-EQUAL
                    WHEN "walk"
                       PERFORM WALK-NEXT
                    WHEN "update"
                       PERFORM NEXT-RANDOM
                       COMPUTE WS-I = FUNCTION MOD(WS-SEED, WS-MINE)
                                      * WS-PROCESSES + WS-PROCESS
                       PERFORM GET-EQUAL
                       ADD 1 TO WS-TAG
                       PERFORM UPDATE-RECORD
                 END-EVALUATE
                 ADD 1 TO WS-OPS
              END-PERFORM
              IF WS-LIMIT > 0
                 IF WS-OPS >= WS-LIMIT
                    MOVE 1 TO WS-DONE
                 END-IF
              ELSE
                 CALL "PEERCLK" USING WS-CLK-FUNC WS-NOW END-CALL
                 IF WS-NOW >= WS-END-BY
                    MOVE 1 TO WS-DONE
                 END-IF
              END-IF
           END-PERFORM
           MOVE WS-OPS TO WS-OUT-OPS
           COMPUTE WS-OUT-NS = WS-NOW - WS-BEGIN
           DISPLAY FUNCTION TRIM(WS-OUT-OPS) " "
                   FUNCTION TRIM(WS-OUT-NS)
      *>   What this run inserted goes again, untimed.
           IF WS-WORK = "insert" AND WS-LIMIT = 0
              PERFORM VARYING WS-J FROM 0 BY 1 UNTIL WS-J >= WS-OPS
                 COMPUTE WS-I = WS-FIRST + WS-J
                 PERFORM DELETE-RECORD
              END-PERFORM
           END-IF
           PERFORM CLOSE-SIDE
           STOP RUN.

      *> Park and Miller's generator: products stay below 2^47.
       NEXT-RANDOM.
           COMPUTE WS-SEED = FUNCTION MOD(WS-SEED * 48271, 2147483647).

       MAKE-RECORD.
           MOVE WS-I TO WS-KEY0-NUM
           MOVE FUNCTION MOD(WS-I, 1000) TO WS-KEY1-NUM
           MOVE 0 TO WS-TAG-TEXT
           MOVE WS-KEY0 TO WR-K0
           MOVE WS-KEY1 TO WR-K1
           MOVE WS-TAG-TEXT TO WR-REST.

       FAIL.
           DISPLAY "peers.cob: " WS-SIDE " " WS-WORK " key " WS-I
                   " status " WS-FS " " WS-STATUS UPON SYSERR
           MOVE 1 TO RETURN-CODE
           STOP RUN.

       LOAD-ISAM.
           OPEN OUTPUT ISAM-FILE
           IF WS-FS NOT = "00" AND WS-FS NOT = "02"
              PERFORM FAIL
           END-IF
           PERFORM VARYING WS-J FROM 0 BY 1 UNTIL WS-J >= WS-N
              COMPUTE WS-I = FUNCTION MOD(WS-J * 7919 + 12345, WS-N)
              PERFORM MAKE-RECORD
              MOVE WS-RECORD TO ISAM-REC
              WRITE ISAM-REC
              IF WS-FS NOT = "00" AND WS-FS NOT = "02"
                 PERFORM FAIL
              END-IF
           END-PERFORM
           CLOSE ISAM-FILE.

       OPEN-SIDE.
           IF WS-SIDE = "isam"
              IF WS-WORK = "get" OR WS-WORK = "walk"
                 OPEN INPUT ISAM-FILE
              ELSE
                 OPEN I-O ISAM-FILE
              END-IF
              IF WS-FS NOT = "00" AND WS-FS NOT = "02"
                 PERFORM FAIL
              END-IF
           END-IF.

       CLOSE-SIDE.
           IF WS-SIDE = "isam"
              CLOSE ISAM-FILE
           ELSE
              MOVE "00001" TO WS-OPERATION
              MOVE "0000" TO WS-KEY-NUMBER
              PERFORM CALL-MODULE
           END-IF.

       CALL-MODULE.
           MOVE "000" TO WS-OPEN-MODE
           CALL "SDOCA11" USING WS-COMMON WS-OPERATION WS-RECORD
                                WS-MKEY1 WS-STATUS WS-KEY-NUMBER
                                WS-OPEN-MODE
           END-CALL.

       INSERT-RECORD.
           IF WS-SIDE = "isam"
              MOVE WS-RECORD TO ISAM-REC
              WRITE ISAM-REC
              IF WS-FS NOT = "00" AND WS-FS NOT = "02"
                 PERFORM FAIL
              END-IF
           ELSE
              MOVE "00002" TO WS-OPERATION
              MOVE "0000" TO WS-KEY-NUMBER
              PERFORM CALL-MODULE
              IF WS-STATUS NOT = "0000000"
                 PERFORM FAIL
              END-IF
           END-IF.

       GET-EQUAL.
           MOVE WS-I TO WS-KEY0-NUM
           IF WS-SIDE = "isam"
              MOVE WS-KEY0 TO IR-K0
              READ ISAM-FILE KEY IS IR-K0
              IF WS-FS NOT = "00" AND WS-FS NOT = "02"
                 PERFORM FAIL
              END-IF
           ELSE
              MOVE WS-KEY0 TO WR-K0
              MOVE "00005" TO WS-OPERATION
              MOVE "0000" TO WS-KEY-NUMBER
              PERFORM CALL-MODULE
              IF WS-STATUS NOT = "0000000"
                 PERFORM FAIL
              END-IF
           END-IF.

       UPDATE-RECORD.
           MOVE WS-TAG TO WS-TAG-TEXT
           IF WS-SIDE = "isam"
              MOVE WS-TAG-TEXT TO IR-REST
              REWRITE ISAM-REC
              IF WS-FS NOT = "00" AND WS-FS NOT = "02"
                 PERFORM FAIL
              END-IF
           ELSE
              MOVE WS-TAG-TEXT TO WR-REST
              MOVE "00003" TO WS-OPERATION
              MOVE "0000" TO WS-KEY-NUMBER
              PERFORM CALL-MODULE
              IF WS-STATUS NOT = "0000000"
                 PERFORM FAIL
              END-IF
           END-IF.

       DELETE-RECORD.
           MOVE WS-I TO WS-KEY0-NUM
           IF WS-SIDE = "isam"
              MOVE WS-KEY0 TO IR-K0
              DELETE ISAM-FILE
              IF WS-FS NOT = "00" AND WS-FS NOT = "02"
                 PERFORM FAIL
              END-IF
           ELSE
              PERFORM GET-EQUAL
              MOVE "00004" TO WS-OPERATION
              MOVE "0000" TO WS-KEY-NUMBER
              PERFORM CALL-MODULE
              IF WS-STATUS NOT = "0000000"
                 PERFORM FAIL
              END-IF
           END-IF.

       WALK-FIRST.
           IF WS-SIDE = "isam"
              MOVE LOW-VALUES TO IR-K1
              START ISAM-FILE KEY IS >= IR-K1
              IF WS-FS NOT = "00" AND WS-FS NOT = "02"
                 PERFORM FAIL
              END-IF
              READ ISAM-FILE NEXT
              IF WS-FS NOT = "00" AND WS-FS NOT = "02"
                 PERFORM FAIL
              END-IF
           ELSE
              MOVE "00012" TO WS-OPERATION
              MOVE "0001" TO WS-KEY-NUMBER
              PERFORM CALL-MODULE
              IF WS-STATUS NOT = "0000000"
                 PERFORM FAIL
              END-IF
           END-IF.

       WALK-NEXT.
           IF WS-SIDE = "isam"
              READ ISAM-FILE NEXT
              IF WS-FS = "10"
                 PERFORM WALK-FIRST
              ELSE
                 IF WS-FS NOT = "00" AND WS-FS NOT = "02"
                    PERFORM FAIL
                 END-IF
              END-IF
           ELSE
              MOVE "00006" TO WS-OPERATION
              MOVE "0001" TO WS-KEY-NUMBER
              PERFORM CALL-MODULE
              IF WS-STATUS = "0000009"
                 PERFORM WALK-FIRST
              ELSE
                 IF WS-STATUS NOT = "0000000"
                    PERFORM FAIL
                 END-IF
              END-IF
           END-IF.
