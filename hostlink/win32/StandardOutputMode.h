// How hostlink-monitor.exe writes its standard output.
#pragma once

// Makes the C run-time write standard output as it is given. In its default text mode every
// "\n" becomes "\r\n": the monitor's lines, which carry their own CR LF, would end in CR CR LF,
// and an ID 2 report's payload would not arrive as the device sent it.
void WriteStandardOutputAsIs();
