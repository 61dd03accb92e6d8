      *> A run unit that writes its own indexed file and leaves it open
      *> when a catalogue failure ends the run: the shop's FERRMSG
      *> answers 7, the run ends as STOP RUN does, with exit code 7,
      *> and the run unit's file is closed with every record in it,
      *> after its exit procedure (CATEXIT) ran.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. CATFAIL.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT ORDERS ASSIGN TO "shop-orders.dat"
               ORGANIZATION INDEXED ACCESS DYNAMIC
               RECORD KEY ORDER-KEY.
       DATA DIVISION.
       FILE SECTION.
       FD  ORDERS.
       01  ORDER-RECORD.
           05  ORDER-KEY             PIC 9(6).
           05  ORDER-TEXT            PIC X(200).
       WORKING-STORAGE SECTION.
       COPY SDOCCOMM.
       COPY SDOCARGS.
       COPY SDOCA05.
       01  WS-COUNT                  PIC 9(6) VALUE 0.
       01  WS-INSTALL                PIC X COMP-X VALUE 0.
       01  WS-EXIT-PROCEDURE.
           05  WS-EXIT-ENTRY         USAGE PROCEDURE-POINTER.
           05  WS-EXIT-PRIORITY      PIC X COMP-X VALUE 64.
       PROCEDURE DIVISION.
           SET WS-EXIT-ENTRY TO ENTRY "CATEXIT"
           CALL "CBL_EXIT_PROC" USING WS-INSTALL WS-EXIT-PROCEDURE
           END-CALL
           OPEN OUTPUT ORDERS
           PERFORM 500 TIMES
              ADD 1 TO WS-COUNT
              MOVE WS-COUNT TO ORDER-KEY
              MOVE "an order the run unit wrote" TO ORDER-TEXT
              WRITE ORDER-RECORD
           END-PERFORM
           DISPLAY "wrote " WS-COUNT " orders, the file left open"
      *>   SDOCA05's catalogue is broken: the run ends here.
           MOVE SPACES TO SDOC-COMMON-AREA SDOCA05-RECORD
           SET SDOC-OP-INSERT TO TRUE
           MOVE 0 TO SDOC-KEY-NUMBER SDOC-OPEN-MODE
           CALL "SDOCA05" USING SDOC-COMMON-AREA SDOC-OPERATION
                SDOCA05-RECORD SDOCA05-KEY1 SDOC-STATUS
                SDOC-KEY-NUMBER SDOC-OPEN-MODE
           END-CALL
           DISPLAY "the run went on after a catalogue failure"
           MOVE 0 TO RETURN-CODE
           STOP RUN.
