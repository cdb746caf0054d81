// vkxmsgml.h: the message catalogue, indexed by message number.
#pragma once

constexpr int MESSAGE_COUNT = 117;
extern const char* const programMesgTable[MESSAGE_COUNT];
