#ifndef YOX_TOOLS_CLIENT_STDININPUT_H
#define YOX_TOOLS_CLIENT_STDININPUT_H

#include <string>

// Appends what standard input has within waitMs to buffer, without blocking
// longer. False at the end of input.
bool ReadStdinInto(std::string &buffer, int waitMs);

#endif
