// The name of a COBOL program's file in the data root: the ASSIGN text mapped as GnuCOBOL maps
// it, then written in the record manager's form below the root.
#ifndef SDOC_PLATFORM_COBOL_FH_FH_NAME_H_
#define SDOC_PLATFORM_COBOL_FH_FH_NAME_H_

#include <optional>
#include <string>
#include <string_view>

namespace sdoc::cobol_fh {

// The record manager takes at most this many bytes of a file's name.
inline constexpr std::size_t kNameWidth = 44;

// Maps the ASSIGN text (as written, trailing spaces allowed) to a name in the record manager's
// form ("\data\customers.dat"). The text is first mapped as GnuCOBOL maps it: a name without a
// '/' is replaced by the value of DD_name or dd_name when one is set, else COB_FILE_PATH is
// put before it; in a name with a '/', a first part "$VAR" is replaced by VAR's value, and a
// first part that names a DD_/dd_ variable by that variable's value. A relative result lies
// below the data root; an absolute one must lie inside a data root that is a folder, and is
// taken relative to it. nullopt when the name cannot be inside the root: it leaves the root
// (".."), is empty, holds a '\', a ':' or a control byte, is absolute outside a folder root,
// or is longer than kNameWidth in the record manager's form.
[[nodiscard]] std::optional<std::string> NameInRoot(std::string_view assign);

}  // namespace sdoc::cobol_fh

#endif  // SDOC_PLATFORM_COBOL_FH_FH_NAME_H_
