      *> SDOCA19: the record and key buffers of SDOCA19, 8 arguments.
      *> Use with SDOCCOMM and SDOCARGS:
      *>   CALL "SDOCA19" USING SDOC-COMMON-AREA SDOC-OPERATION
      *>        SDOCA19-RECORD SDOCA19-KEY1 SDOCA19-KEY2 SDOC-STATUS
      *>        SDOC-KEY-NUMBER SDOC-OPEN-MODE
      *> Fields outside the keys belong to the suite's programs:
      *> the module passes them through unchanged.
       01  SDOCA19-RECORD.
      *>     key 0 is bytes 1-31
           05  SDOCA19-BYTES-1-21              PIC X(21).
      *>     bytes 22-31, key 1
           05  SDOCA19-BYTES-22-31             PIC X(10).
      *>     key 2: these, then BYTES-22-31
           05  SDOCA19-BYTES-32-33             PIC X(2).
           05  FILLER                      PIC X(32).
      *> Key 0 as one field: the record's first 31 bytes.
       01  SDOCA19-RECORD-KEY0 REDEFINES SDOCA19-RECORD.
           05  SDOCA19-KEY0                    PIC X(31).
           05  FILLER                      PIC X(34).
      *> Key 1 buffer: used when SDOC-KEY-NUMBER is 0001.
       01  SDOCA19-KEY1                    PIC X(10).
      *> Key 2 buffer: used when SDOC-KEY-NUMBER is 0002.
       01  SDOCA19-KEY2                    PIC X(12).
