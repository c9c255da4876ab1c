#pragma once
// For a front end that is being stopped (Ctrl-C, SIGTERM) while an operation runs. The operation is
// first asked to stop through its Progress; these two are the last resort when it does not unwind
// in time: they may run on another thread while the operation still works, and the process is
// expected to exit right after.
namespace pdftools {

// Kills (SIGKILL) the process group of every helper program still running (LibreOffice, the HTML
// renderer), so none outlives us.
void kill_child_processes() noexcept;

// Removes every temporary output file and private temporary folder that still exists.
void remove_temporary_files() noexcept;

}  // namespace pdftools
