      *> SDOCA22: the record and key buffers of SDOCA22, 7 arguments.
      *> Use with SDOCCOMM and SDOCARGS:
      *>   CALL "SDOCA22" USING SDOC-COMMON-AREA SDOC-OPERATION
      *>        SDOCA22-RECORD SDOCA22-KEY1 SDOC-STATUS
      *>        SDOC-KEY-NUMBER SDOC-OPEN-MODE
      *> Fields outside the keys belong to the suite's programs:
      *> the module passes them through unchanged.
       01  SDOCA22-RECORD.
      *>     key 0, unique
           05  SDOCA22-KEY0                    PIC X(4).
      *>     key 1
           05  SDOCA22-BYTES-5-34              PIC X(30).
           05  FILLER                      PIC X(35).
      *> Key 1 buffer: used when SDOC-KEY-NUMBER is 0001.
       01  SDOCA22-KEY1                    PIC X(50).
