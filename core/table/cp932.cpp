#include "core/table/cp932.h"

namespace hojinavi {

Cp932Result encode_cp932(std::string_view) { return {"", "encode_cp932: not yet available", 0}; }
Cp932Result decode_cp932(std::string_view) { return {"", "decode_cp932: not yet available", 0}; }
bool append_cp932(std::string&, char32_t) { return false; }

}  // namespace hojinavi
