// The per-device process's ends of the pipes to its supervisor (FleetProtocol.h): the report
// pipe it writes, the control pipe (its standard input) it reads, and the record file it appends
// its line to.
#pragma once

namespace cli {

// Makes the report pipe given as `reportFd` ready for writes that never wait on the supervisor;
// the descriptor to write() the reports to.
int OpenReportPipe(int reportFd);

// The next command byte on the control pipe; -1 at its end (the supervisor closed it or is gone).
int ReadControlByte();

// The record file handed down as `recordFd`, as a descriptor for RecordFile::Adopt.
int OpenRecordFile(int recordFd);

} // namespace cli
