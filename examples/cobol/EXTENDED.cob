      *> The extended form from GnuCOBOL: SDOCA04 (seven arguments)
      *> and SDOCA09 (six arguments, no key buffer) find their files
      *> through the catalogue; SDOCA06 has no entry and answers 4.
      *> The catalogue lookup leaves its marks in the common area.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. EXTENDED.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY SDOCCOMM.
       COPY SDOCARGS.
       COPY SDOCA04.
       COPY SDOCA06.
       COPY SDOCA09.
       01  WS-FAILED                 PIC 9 VALUE 0.
       PROCEDURE DIVISION.
           MOVE SPACES TO SDOC-COMMON-AREA
           MOVE SPACES TO SDOCA04-RECORD
           MOVE "GLPOST" TO SDOCA04-K0-FIRST
           MOVE "JOURNAL" TO SDOCA04-K0-SECOND
           SET SDOC-OP-INSERT TO TRUE
           PERFORM CALL-SDOCA04
           DISPLAY "SDOCA04 insert: " SDOC-STATUS
           IF NOT SDOC-ST-SUCCESS
              MOVE 1 TO WS-FAILED
           END-IF
      *>   The lookup's marks: "0" before CATFILE, the caller's
      *>   operation saved at offset 250,478.
           IF SDOC-CA-LOOKUP-MARKER NOT = "0"
              OR SDOC-CA-SAVED-OPERATION NOT = "00002"
              DISPLAY "common area after the lookup: "
                      SDOC-CA-LOOKUP-MARKER " "
                      SDOC-CA-SAVED-OPERATION
              MOVE 1 TO WS-FAILED
           END-IF
      *>   Key 1 is the second half then the first.
           MOVE SPACES TO SDOCA04-KEY1
           MOVE "JOURNAL" TO SDOCA04-KEY1(1:35)
           MOVE "GLPOST" TO SDOCA04-KEY1(36:35)
           SET SDOC-OP-GET-EQUAL TO TRUE
           MOVE 1 TO SDOC-KEY-NUMBER
           PERFORM CALL-SDOCA04
           DISPLAY "SDOCA04 get equal by key 1: " SDOC-STATUS
           IF NOT SDOC-ST-SUCCESS OR SDOCA04-K0-FIRST NOT = "GLPOST"
              MOVE 1 TO WS-FAILED
           END-IF
      *>   Six arguments: the record is the key buffer.
           MOVE SPACES TO SDOCA09-RECORD
           MOVE "ONLY-KEY" TO SDOCA09-KEY0
           MOVE "the rest of the record" TO SDOCA09-RECORD(36:30)
           SET SDOC-OP-INSERT TO TRUE
           PERFORM CALL-SDOCA09
           MOVE SPACES TO SDOCA09-RECORD
           MOVE "ONLY-KEY" TO SDOCA09-KEY0
           SET SDOC-OP-GET-EQUAL TO TRUE
           PERFORM CALL-SDOCA09
           DISPLAY "SDOCA09 get equal: " SDOC-STATUS " ["
                   SDOCA09-RECORD(36:22) "]"
           IF NOT SDOC-ST-SUCCESS
              OR SDOCA09-RECORD(36:22) NOT = "the rest of the record"
              MOVE 1 TO WS-FAILED
           END-IF
      *>   No catalogue entry: no file is opened, status 4.
           MOVE SPACES TO SDOCA06-RECORD
           SET SDOC-OP-GET-FIRST TO TRUE
           CALL "SDOCA06" USING SDOC-COMMON-AREA SDOC-OPERATION
                SDOCA06-RECORD SDOCA06-KEY1 SDOC-STATUS
                SDOC-KEY-NUMBER SDOC-OPEN-MODE
           END-CALL
           DISPLAY "SDOCA06 without an entry: " SDOC-STATUS
           IF NOT SDOC-ST-KEY-NOT-FOUND
              MOVE 1 TO WS-FAILED
           END-IF
           IF WS-FAILED = 1
              DISPLAY "extended FAILED"
              MOVE 1 TO RETURN-CODE
           ELSE
              DISPLAY "extended OK"
              MOVE 0 TO RETURN-CODE
           END-IF
           STOP RUN.

       CALL-SDOCA04.
           MOVE 0 TO SDOC-OPEN-MODE
           CALL "SDOCA04" USING SDOC-COMMON-AREA SDOC-OPERATION
                SDOCA04-RECORD SDOCA04-KEY1 SDOC-STATUS
                SDOC-KEY-NUMBER SDOC-OPEN-MODE
           END-CALL
           PERFORM CHECK-RETURNED.

       CALL-SDOCA09.
           MOVE 0 TO SDOC-OPEN-MODE SDOC-KEY-NUMBER
           CALL "SDOCA09" USING SDOC-COMMON-AREA SDOC-OPERATION
                SDOCA09-RECORD SDOC-STATUS
                SDOC-KEY-NUMBER SDOC-OPEN-MODE
           END-CALL
           PERFORM CHECK-RETURNED.

       CHECK-RETURNED.
           IF NOT SDOC-OP-INSERT OR SDOC-KEY-NUMBER NOT = 0
              OR SDOC-OPEN-MODE NOT = 0
              DISPLAY "arguments after the call: " SDOC-OPERATION
                      " " SDOC-KEY-NUMBER " " SDOC-OPEN-MODE
              MOVE 1 TO WS-FAILED
           END-IF.
