// The error values of the validation, compared by identity.
#pragma once

#include "lib/base/error.hpp"

namespace valid {

inline const base::Error ErrEnvelope =
    base::Error::Sentinel("Invalid EDI envelope or unable to load EDI standard for this transaction");
inline const base::Error ErrISAOrderMsg = base::Error::Sentinel("ISA segment has to be first or after IEA");
inline const base::Error ErrIEAOrderMsg = base::Error::Sentinel("IEA segment has to be after GE");
inline const base::Error ErrGSOrderMsg = base::Error::Sentinel("GS segment has to be after ISA");
inline const base::Error ErrGEOrderMsg = base::Error::Sentinel("GE segment has to be after SE");
inline const base::Error ErrSTOrderMsg = base::Error::Sentinel("ST segment has to be after SE or GS");
inline const base::Error ErrSEOrderMsg = base::Error::Sentinel("SE segment has to be before ST or GE");
inline const base::Error ErrUnexpected = base::Error::Sentinel("Unexpected segment");
inline const base::Error ErrISAElems = base::Error::Sentinel("ISA must have 16 elements");
inline const base::Error ErrUnknownGSStd = base::Error::Sentinel("Unknown GS08 standards release");
inline const base::Error ErrGSElemCount = base::Error::Sentinel("GS must have 8 elements");
inline const base::Error ErrGSStdUnrecognized =
    base::Error::Sentinel("GS08 standards release unrecognized. Unable to process this standard");
inline const base::Error ErrSTMissingElems = base::Error::Sentinel("ST missing elements");
inline const base::Error ErrTransMissingInDB = base::Error::Sentinel("Transaction missing in database");
// The standards database opened but does not hold the transaction set.
inline const base::Error ErrSetNotInDB = base::Error::Sentinel("transaction set not in database");
// A standards database that cannot be opened: the run's error, not the
// file's; the file waits, unanswered, for a later run.
inline const base::Error ErrNoStandard =
    base::Error::Sentinel("unable to load EDI standard for this transaction set, contact support");
inline const base::Error ErrInterrupt = base::Error::Sentinel("processing interrupted");
inline const base::Error ErrFailedDBConn = base::Error::Sentinel("Failed to open database");
inline const base::Error ErrUnknownSTTrans = base::Error::Sentinel("Unknown transaction set");
inline const base::Error ErrMissingStdDB = base::Error::Sentinel("missing standards database");

}  // namespace valid
