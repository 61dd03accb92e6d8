      *> A run unit with the shop's own FERRMSG, AUDFILE and CATFILE in
      *> COB_LIBRARY_PATH: the module calls them, not its built-ins.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. SHOPRUN.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY SDOCCOMM.
       COPY SDOCARGS.
       COPY SDOCA01.
       COPY SDOCA04.
       01  WS-FAILED                 PIC 9 VALUE 0.
       PROCEDURE DIVISION.
           MOVE SPACES TO SDOC-COMMON-AREA
           IF FUNCTION LENGTH(SDOC-COMMON-AREA) NOT = 250542
              DISPLAY "the common area is not 250542 bytes"
              MOVE 1 TO WS-FAILED
           END-IF
      *>   One insert: AUDFILE gets its audit record.
           MOVE SPACES TO SDOCA01-RECORD
           MOVE "SHOP000001" TO SDOCA01-MOD
           MOVE "Written by the shop" TO SDOCA01-NOM
           SET SDOC-OP-INSERT TO TRUE
           MOVE 0 TO SDOC-KEY-NUMBER
           PERFORM CALL-SDOCA01
           DISPLAY "insert: " SDOC-STATUS
           IF NOT SDOC-ST-SUCCESS
              MOVE 1 TO WS-FAILED
           END-IF
      *>   Two reports: key 2 does not exist in SDOCA01's file.
           PERFORM 2 TIMES
              SET SDOC-OP-GET-EQUAL TO TRUE
              MOVE 2 TO SDOC-KEY-NUMBER
              PERFORM CALL-SDOCA01
              DISPLAY "key 2: " SDOC-STATUS
              IF NOT SDOC-ST-INVALID-KEY-NUMBER
                 MOVE 1 TO WS-FAILED
              END-IF
           END-PERFORM
      *>   A report routine may cancel the routine that reports (the
      *>   shop's FERRMSG does when offset 24 says CANC): the cancel
      *>   waits for the request to end, whose audit record stays
      *>   whole, and the next get next has no position.
           SET SDOC-OP-GET-FIRST TO TRUE
           MOVE 0 TO SDOC-KEY-NUMBER
           PERFORM CALL-SDOCA01
           MOVE "CANC" TO SDOC-CA-AUDIT-24
           SET SDOC-OP-GET-EQUAL TO TRUE
           MOVE 2 TO SDOC-KEY-NUMBER
           PERFORM CALL-SDOCA01
           MOVE SPACES TO SDOC-CA-AUDIT-24
           SET SDOC-OP-GET-NEXT TO TRUE
           MOVE 0 TO SDOC-KEY-NUMBER
           PERFORM CALL-SDOCA01
           DISPLAY "get next after a cancel from FERRMSG: " SDOC-STATUS
           IF NOT SDOC-ST-INVALID-POSITIONING
              MOVE 1 TO WS-FAILED
           END-IF
      *>   SDOCA04 finds its file through the shop's catalogue.
           MOVE SPACES TO SDOCA04-RECORD
           MOVE "SHOP" TO SDOCA04-K0-FIRST
           MOVE "FOUR" TO SDOCA04-K0-SECOND
           SET SDOC-OP-INSERT TO TRUE
           MOVE 0 TO SDOC-KEY-NUMBER
           PERFORM CALL-SDOCA04
           DISPLAY "SDOCA04 insert: " SDOC-STATUS
           IF NOT SDOC-ST-SUCCESS
              MOVE 1 TO WS-FAILED
           END-IF
           MOVE SPACES TO SDOCA04-RECORD
           MOVE "SHOP" TO SDOCA04-K0-FIRST
           MOVE "FOUR" TO SDOCA04-K0-SECOND
           SET SDOC-OP-GET-EQUAL TO TRUE
           PERFORM CALL-SDOCA04
           DISPLAY "SDOCA04 get equal: " SDOC-STATUS
           IF NOT SDOC-ST-SUCCESS OR SDOCA04-K0-SECOND NOT = "FOUR"
              MOVE 1 TO WS-FAILED
           END-IF
           IF WS-FAILED = 1
              DISPLAY "shop FAILED"
              MOVE 1 TO RETURN-CODE
           ELSE
              DISPLAY "shop OK"
              MOVE 0 TO RETURN-CODE
           END-IF
           STOP RUN.

       CALL-SDOCA01.
           MOVE 0 TO SDOC-OPEN-MODE
           CALL "SDOCA01" USING SDOC-COMMON-AREA SDOC-OPERATION
                SDOCA01-RECORD SDOCA01-KEY1 SDOC-STATUS
                SDOC-KEY-NUMBER SDOC-OPEN-MODE
           END-CALL.

       CALL-SDOCA04.
           MOVE 0 TO SDOC-OPEN-MODE
           CALL "SDOCA04" USING SDOC-COMMON-AREA SDOC-OPERATION
                SDOCA04-RECORD SDOCA04-KEY1 SDOC-STATUS
                SDOC-KEY-NUMBER SDOC-OPEN-MODE
           END-CALL.
