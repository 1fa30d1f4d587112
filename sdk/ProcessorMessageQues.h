// The pair of message queues between the processor (audio side) and the controller, as the
// engine runtime and the controller both reach them. The processor owns the queues.
#pragma once

#include "sdk/InterThreadQue.h"

class IProcessorMessageQues {
public:
    virtual ~IProcessorMessageQues() = default;
    virtual gmpi::hosting::interThreadQue* getQueueFromProcessor() = 0;
    virtual void reservedQueueHook() {}
    virtual gmpi::hosting::interThreadQue* getQueueToProcessor() = 0;
};
