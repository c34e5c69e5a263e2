// ipcnotify: tells netwarden (command 2, notify, on "/netwarden-msq") and corvexd
// (request 4, apply the OQC configuration, on "/bos-msq") that settings changed.
#pragma once

// The whole tool. Reversed status, as scripts expect it: 1 when both messages went out,
// 0 when either failed or arguments were given (a usage line on standard error, nothing
// sent).
int ipcnotify_main(int argc, char** argv);
