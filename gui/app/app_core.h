// The application's C++ side that the window layer holds: the data folder, the reader of the
// standard-error pipe, the miner child, the node launcher and the test hook.
// Every call is noexcept, so nothing thrown reaches the window layer.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/launcher.h"
#include "app/miner_process.h"
#include "app/pipe_reader.h"
#include "app/ui_dump.h"

namespace gui {

class app_core {
public:
  // application_support and executable_name give the default data folder, which is created.
  app_core(const std::string& application_support, const std::string& executable_name);

  const std::string& data_dir() const { return m_data_dir; }
  bool keys_file_exists() const noexcept;

  // Points standard error at a new pipe whose reader hands each piece of text to the handler
  // (on the reader's thread). False when the pipe could not be made; standard error is then
  // left as it was.
  bool redirect_stderr(std::function<void(std::string)> handler) noexcept;

  // Forks the miner child for the pool with the address and the thread choice. False when no
  // child was made; a line on standard error says why.
  bool start_miner(const std::string& address, long thread_choice) noexcept;
  void stop_miner() noexcept;

  // Writes the start script and opens it in a terminal. False when either failed.
  bool start_node(const std::string& node_program) noexcept;

  // The test hook's folder; empty when the hook is off.
  const std::string& hook_dir() const { return m_hook_dir; }
  // The pending test command, removed from its file; none when there is none.
  std::optional<test_command> take_test_command() noexcept;
  bool write_file(const std::string& path, const std::string& text) noexcept;

private:
  std::string m_data_dir;
  std::string m_hook_dir;
  std::unique_ptr<pipe_reader> m_reader;
  miner_process m_miner;
  process_launcher m_launcher;
};

}  // namespace gui
