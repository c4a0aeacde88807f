// The tool's attach child as a pool Process.
#include <memory>
#include <utility>

#include "desktop/internal/bridge/terminalpool/terminalpool.h"
#include "desktop/internal/qm/terminal_streams.h"

namespace qm::terminalpool {
namespace {

// Adapts the tool's attach streams to the pool's Process interface: the start function launches
// the child and hands its streams to this wrapper, which forwards each call unchanged.
class streamsProcess final : public Process {
 public:
  explicit streamsProcess(std::unique_ptr<TerminalStreams> streams) : streams(std::move(streams)) {}
  void Close() override { streams->Close(); }
  base::Expected<attachrecord::Record> Next() override { return streams->Next(); }
  base::Expected<> Send(const attachrecord::Record& r) override { return streams->Send(r); }
  Result Wait() override { return streams->Wait(); }

 private:
  // Sole owner of the streams; the pointer never changes after construction, so concurrent calls
  // need no lock to read it.
  const std::unique_ptr<TerminalStreams> streams;
};

}  // namespace

// The inner call needs its qm:: prefix to reach the starter in the outer namespace, which has the
// same name as this function.
base::Expected<std::shared_ptr<Process>> StartTerminalStreamsFenced(const base::Context& ctx,
                                                                    const TerminalKey& key,
                                                                    const TerminalFence& fence,
                                                                    const Launcher& launcher) {
  // The checked starter refuses names the tool could take for options.
  base::Expected<std::unique_ptr<TerminalStreams>> streams =
      qm::StartTerminalStreamsFenced(ctx, key, fence, launcher);
  // A failed start returns its own error, and no Process is created.
  if (!streams) return base::Fail(streams.error());
  return std::make_shared<streamsProcess>(std::move(*streams));
}

}  // namespace qm::terminalpool
