// SDOCR01, the creation routine: builds a missing data file from its definition.
#ifndef SDOC_CREATE_CREATION_H_
#define SDOC_CREATE_CREATION_H_

#include "interface/fields.h"
#include "interface/file_request.h"

namespace sdoc::create {

struct CreationRequest {
  Bytes common;             // kCommonAreaSize bytes
  NameField creation_name;  // not read
  NameField file_name;      // "SDOCA01 " .. "SDOCA22 ", compared exactly
  PathField path;
  Word record_length;
  Word page_size;
  ResultField result;  // "00" created, already there or unknown name; "09" refused
};

// One call of SDOCR01. A file that is already there is kept (the Create asks the record
// manager not to replace one, and its answer "file exists" is no failure), so a probe that
// missed a file, or a second process creating it first, never wipes stored records.
// Returns the audit-trail routine's return value.
int RunCreation(const CreationRequest& request);

// The routine as the registry calls it (the default of the name "SDOCR01"): seven arguments
// by reference in the order of CreationRequest. Any other count, or a null argument: -1,
// nothing touched.
int CreationRoutine(void* const args[], int count);
// Returns the routine to its initial state. It keeps no state between calls (each call's
// state is its own), so there is nothing to do; the hook stays for the name's cancel.
void CancelCreation();

}  // namespace sdoc::create

#endif  // SDOC_CREATE_CREATION_H_
