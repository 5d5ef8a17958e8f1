/*
 * Fills local and UTC calendar fields with the reentrant POSIX calls. The offset is read from
 * tm_gmtoff.
 */
#include <ctime>

namespace base::detail {

bool LocalTm(std::time_t t, std::tm* out) { return localtime_r(&t, out) != nullptr; }
bool UtcTm(std::time_t t, std::tm* out) { return gmtime_r(&t, out) != nullptr; }
long OffsetOf(std::time_t, const std::tm& local) { return local.tm_gmtoff; }

}  // namespace base::detail
