      *> SDOCA02: the record and key buffers of SDOCA02, 7 arguments.
      *> Use with SDOCCOMM and SDOCARGS:
      *>   CALL "SDOCA02" USING SDOC-COMMON-AREA SDOC-OPERATION
      *>        SDOCA02-RECORD SDOCA02-KEY1 SDOC-STATUS
      *>        SDOC-KEY-NUMBER SDOC-OPEN-MODE
      *> The file's record length comes from its catalogue entry
      *> and may not exceed the 70 bytes of the record buffer.
      *> Fields outside the keys belong to the suite's programs:
      *> the module passes them through unchanged.
       01  SDOCA02-RECORD.
      *>     key 0: PRO and SUB; key 1: SUB then PRO
           05  SDOCA02-PRO                     PIC X(35).
           05  SDOCA02-SUB                     PIC X(35).
      *> Key 1 buffer: used when SDOC-KEY-NUMBER is 0001.
       01  SDOCA02-KEY1                    PIC X(70).
