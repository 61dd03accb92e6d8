      *> SDOCA09: the record and key buffers of SDOCA09, 6 arguments.
      *> Use with SDOCCOMM and SDOCARGS:
      *>   CALL "SDOCA09" USING SDOC-COMMON-AREA SDOC-OPERATION
      *>        SDOCA09-RECORD SDOC-STATUS
      *>        SDOC-KEY-NUMBER SDOC-OPEN-MODE
      *> The file's record length comes from its catalogue entry
      *> and may not exceed the 485 bytes of the record buffer.
      *> Fields outside the keys belong to the suite's programs:
      *> the module passes them through unchanged.
       01  SDOCA09-RECORD.
      *>     key 0, unique
           05  SDOCA09-KEY0                    PIC X(35).
           05  FILLER                      PIC X(450).
