// Whether the Windows build runs under Wine, whose system calls differ from
// Windows in a few places that tests must know about.
#pragma once

namespace sys {

bool UnderWine();

}  // namespace sys
