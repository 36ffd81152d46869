#include "internal/services/db/loop_gate.hpp"

namespace nookery::db::detail {

namespace {

// Registered after the loop's scheduler, so shut down before it: the gate closes while every
// handler already queued still waits in the queue, to be destroyed with it.
class LoopGates final : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;

  explicit LoopGates(boost::asio::execution_context& context)
      : service(context), gate_(std::make_shared<LoopGate>(static_cast<boost::asio::io_context&>(context))) {}

  const std::shared_ptr<LoopGate>& gate() const { return gate_; }

 private:
  void shutdown() override { gate_->Close(); }

  std::shared_ptr<LoopGate> gate_;
};

}  // namespace

std::shared_ptr<LoopGate> LoopGate::Of(boost::asio::io_context& loop) {
  return boost::asio::use_service<LoopGates>(loop).gate();
}

}  // namespace nookery::db::detail
