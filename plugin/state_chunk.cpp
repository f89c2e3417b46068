#include "plugin/velnor.h"

// Placeholder until the chunk format lands.
int32_t VELNOR::getChunk(void** data, bool /*isPreset*/)
{
    *data = chunkBuffer;
    return writeStateChunk(chunkBuffer);
}

int32_t VELNOR::setChunk(void* /*data*/, int32_t /*byteSize*/, bool /*isPreset*/)
{
    return 0;
}

int32_t VELNOR::writeStateChunk(void* /*buffer*/)
{
    return 0;
}

void VELNOR::readStateChunk(const void* /*data*/, int32_t /*byteSize*/)
{
    compileAllPrograms();
}
