#include "plugin/velnor.h"

// Placeholder until the register log lands.
void VELNOR::logTick(int32_t /*period*/, int32_t /*pattern*/) {}
void VELNOR::flushLogRun() {}
void VELNOR::logController(int32_t /*number*/) {}
bool VELNOR::startLog()
{
    return false;
}
void VELNOR::stopLog() {}
bool VELNOR::openLogFile()
{
    return false;
}
void VELNOR::writeLogRecord(int32_t /*duration*/, int32_t /*pattern*/, int32_t /*period*/) {}
void VELNOR::writeLogMarker() {}
void VELNOR::closeLogFile() {}
