      *> SDOCA20: the record and key buffers of SDOCA20, 7 arguments.
      *> Use with SDOCCOMM and SDOCARGS:
      *>   CALL "SDOCA20" USING SDOC-COMMON-AREA SDOC-OPERATION
      *>        SDOCA20-RECORD SDOCA20-KEY1 SDOC-STATUS
      *>        SDOC-KEY-NUMBER SDOC-OPEN-MODE
      *> Fields outside the keys belong to the suite's programs:
      *> the module passes them through unchanged.
       01  SDOCA20-RECORD.
      *>     key 0 is bytes 1-41
           05  SDOCA20-BYTES-1-21              PIC X(21).
      *>     key 1: BYTES-32-51, then these
           05  SDOCA20-BYTES-22-31             PIC X(10).
           05  SDOCA20-BYTES-32-51             PIC X(20).
           05  FILLER                      PIC X(9).
      *> Key 0 as one field: the record's first 41 bytes.
       01  SDOCA20-RECORD-KEY0 REDEFINES SDOCA20-RECORD.
           05  SDOCA20-KEY0                    PIC X(41).
           05  FILLER                      PIC X(19).
      *> Key 1 buffer: used when SDOC-KEY-NUMBER is 0001.
       01  SDOCA20-KEY1                    PIC X(30).
