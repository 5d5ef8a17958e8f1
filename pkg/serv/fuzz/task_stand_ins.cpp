// Stand-ins for the task records' Run and String: the reader only needs the
// records and their member tables.
#include "pkg/serv/job.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {

#define VN_STAND_IN(T)                                           \
  base::Error T::Run(std::stop_token, Job&) { return {}; }      \
  std::string T::String() const { return {}; }

VN_STAND_IN(Custom)
VN_STAND_IN(Email)
VN_STAND_IN(Exec)
VN_STAND_IN(Exit)
VN_STAND_IN(FileOp)
VN_STAND_IN(FTPOp)
VN_STAND_IN(Log)
VN_STAND_IN(ODBCExec)
VN_STAND_IN(ODBCHas)
VN_STAND_IN(Pause)
VN_STAND_IN(Schedule)
VN_STAND_IN(Validator)
VN_STAND_IN(X12Split)
VN_STAND_IN(Varnel1)
VN_STAND_IN(Varnel3)
VN_STAND_IN(VarnelLite)

}  // namespace serv
