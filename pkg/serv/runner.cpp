/*
 * Defines the identity-compared errors that tasks return to steer their job, and the test that
 * treats both kinds of cancellation alike.
 */
#include "pkg/serv/runner.hpp"

namespace serv {

const base::Error Canceled = base::Error::Sentinel("canceled");
const base::Error ErrJobRestart = base::Error::Sentinel("restart");

bool IsCanceled(const base::Error& err) { return base::Is(err, Canceled) || base::Is(err, ErrContextCanceled); }

}  // namespace serv
