      * One of several processes writing one file at once:
      *   FHWRITER setup        makes the file with its shared counter
      *   FHWRITER P N          process P (one letter) N rounds (0: on
      *                         until killed); each round writes a
      *                         record of its own and adds 1 to the
      *                         shared counter under a lock, and says
      *                         each write that answered 00 on stderr
      *                         (unbuffered): "W key", "C value"
      *   FHWRITER hold         locks the counter and waits to be killed
      *   FHWRITER verify       reads every record with a lock (51: a
      *                         lock nobody lets go of) and lists them
       IDENTIFICATION DIVISION.
       PROGRAM-ID. FHWRITER.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT SHARED ASSIGN TO "shared.dat"
               ORGANIZATION INDEXED ACCESS DYNAMIC
               RECORD KEY IS R-KEY
               ALTERNATE RECORD KEY IS R-WHO WITH DUPLICATES
               LOCK MODE IS MANUAL
               FILE STATUS IS FS.
       DATA DIVISION.
       FILE SECTION.
       FD SHARED.
       01 R-REC.
          05 R-KEY.
             10 R-WHO PIC X.
             10 R-SEQ PIC 9(8).
          05 R-VALUE PIC 9(8).
          05 R-PAD PIC X(40).
       WORKING-STORAGE SECTION.
       01 FS PIC XX.
       01 ARGS PIC X(40).
       01 WHO PIC X(8).
       01 ROUNDS PIC 9(8).
       01 ROUND PIC 9(8) VALUE 0.
       01 TRIES PIC 9(8).
       01 NAP PIC 9(9) COMP-5 VALUE 2000000.
       PROCEDURE DIVISION.
       MAIN.
           ACCEPT ARGS FROM COMMAND-LINE
           UNSTRING ARGS DELIMITED BY SPACE INTO WHO ROUNDS
           EVALUATE WHO
              WHEN "setup" PERFORM SETUP
              WHEN "hold" PERFORM HOLD
              WHEN "verify" PERFORM VERIFY
              WHEN OTHER PERFORM WRITER
           END-EVALUATE
           STOP RUN.

       SETUP.
           OPEN OUTPUT SHARED
           MOVE "#" TO R-WHO MOVE 0 TO R-SEQ R-VALUE
           MOVE ALL "s" TO R-PAD
           WRITE R-REC
           IF FS NOT = "00" DISPLAY "setup: " FS MOVE 1 TO RETURN-CODE
           END-IF
           CLOSE SHARED.

       WRITER.
           OPEN I-O SHARED
           IF FS NOT = "00" DISPLAY "open: " FS UPON SYSERR
              MOVE 1 TO RETURN-CODE STOP RUN END-IF
           PERFORM UNTIL ROUNDS NOT = 0 AND ROUND >= ROUNDS
              ADD 1 TO ROUND
              MOVE WHO(1:1) TO R-WHO MOVE ROUND TO R-SEQ
              MOVE ROUND TO R-VALUE MOVE ALL "w" TO R-PAD
              WRITE R-REC
              IF FS(1:1) NOT = "0" DISPLAY "write: " FS UPON SYSERR
                 MOVE 1 TO RETURN-CODE STOP RUN END-IF
              DISPLAY "W " R-KEY UPON SYSERR
              PERFORM ADD-TO-COUNTER
           END-PERFORM
           CLOSE SHARED.

       ADD-TO-COUNTER.
           MOVE "#" TO R-WHO MOVE 0 TO R-SEQ
           MOVE "51" TO FS
           PERFORM VARYING TRIES FROM 1 BY 1
                   UNTIL FS NOT = "51" OR TRIES > 20000
              READ SHARED WITH LOCK
              IF FS = "51" CALL "CBL_GC_NANOSLEEP" USING NAP END-IF
           END-PERFORM
           IF FS NOT = "00" DISPLAY "lock: " FS UPON SYSERR
              MOVE 1 TO RETURN-CODE STOP RUN END-IF
           ADD 1 TO R-VALUE
           REWRITE R-REC
           IF FS NOT = "00" DISPLAY "rewrite: " FS UPON SYSERR
              MOVE 1 TO RETURN-CODE STOP RUN END-IF
           DISPLAY "C " R-VALUE UPON SYSERR.

       HOLD.
           OPEN I-O SHARED
           MOVE "51" TO FS
           PERFORM VARYING TRIES FROM 1 BY 1
                   UNTIL FS NOT = "51" OR TRIES > 20000
              MOVE "#" TO R-WHO MOVE 0 TO R-SEQ
              READ SHARED WITH LOCK
              IF FS = "51" CALL "CBL_GC_NANOSLEEP" USING NAP END-IF
           END-PERFORM
           DISPLAY "HELD " FS UPON SYSERR
      *    Killed long before; a bound all the same.
           PERFORM 60000 TIMES
              CALL "CBL_GC_NANOSLEEP" USING NAP
           END-PERFORM.

       VERIFY.
           OPEN I-O SHARED
           PERFORM UNTIL FS NOT = "00"
              READ SHARED NEXT WITH LOCK
              EVALUATE FS
                 WHEN "00" DISPLAY "R " R-KEY " " R-VALUE
                 WHEN "10" CONTINUE
                 WHEN OTHER DISPLAY "verify: " FS
                    MOVE 1 TO RETURN-CODE
              END-EVALUATE
           END-PERFORM
           CLOSE SHARED.
