/*
 * Passes what the guest transmits on queue 1 to an output function: notify kicks the worker set up
 * by activate, which runs serve until the queue is empty.
 */
#include "vmhelper/virtio/virtio_console.h"

#include "vmhelper/monitor/le_bytes.h"
#include "vmhelper/virtio/virtio_pci.h"

namespace vz {

VirtioConsole::VirtioConsole(std::function<void(std::span<const uint8_t>)> output)
    : output_(std::move(output)) {}

uint64_t VirtioConsole::readConfig(int64_t offset, int size) {
  std::vector<uint8_t> config = le16(80);  // cols
  append(config, le16(25));                // rows
  append(config, le32(1));                 // max_nr_ports
  return configBytes(config, offset, size);
}

void VirtioConsole::activate(VirtioPCI& transport) {
  // The worker's callback holds the device weakly, so it does not keep it alive.
  link_.activate(transport, "virtio-console", [self = weakSelf(this)](int) {
    if (auto device = self.lock()) device->serve();
  });
}

void VirtioConsole::notify(int queue) {
  // Queue 0 is the receive queue, which nothing ever fills.
  if (queue == 1) link_.kick(1);
}

void VirtioConsole::serve() {
  auto transport = link_.transport();
  if (!transport) return;
  Virtqueue& tx = transport->queue(1);
  bool wanted = false;
  while (auto chain = tx.pop()) {
    auto bytes = chain->read(transport->memory(), maxWrite);
    output_(bytes);
    // Pushed after the output call, so a guest that sees the chain used knows its text was handed
    // on. Length 0, as nothing is written to guest memory.
    wanted |= tx.push(chain->head, 0);
  }
  if (wanted) transport->interrupt();
}

}  // namespace vz
