      *> The exit procedure that CATFAIL installs: STOP RUN runs it.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. CATEXIT.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT NOTE-FILE ASSIGN TO "shop-exit.txt"
               ORGANIZATION LINE SEQUENTIAL.
       DATA DIVISION.
       FILE SECTION.
       FD  NOTE-FILE.
       01  NOTE-LINE                 PIC X(40).
       PROCEDURE DIVISION.
           OPEN OUTPUT NOTE-FILE
           MOVE "the exit procedure ran" TO NOTE-LINE
           WRITE NOTE-LINE
           CLOSE NOTE-FILE
           GOBACK.
