/*
 * Defines the sentinel errors that the platform publishing code wraps and that callers match by
 * identity.
 */
#include "lib/sys/publish.hpp"

namespace sys {

const base::Error ErrTempTaken = base::Error::Sentinel("temporary name taken");
const base::Error ErrCrossVolume = base::Error::Sentinel("not on the same volume");

}  // namespace sys
