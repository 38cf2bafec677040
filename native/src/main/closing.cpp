#include "main/closing.h"

#include <utility>

namespace kestrova::app {

ClosingGate::ClosingGate(ClosingPort& port, std::shared_ptr<const std::atomic<bool>> is_tracking)
    : port_(port), is_tracking_(std::move(is_tracking)) {}

void ClosingGate::request() {
    if (ended_ || waiting_) return;
    if (!is_tracking_->load()) {
        end();
        return;
    }
    waiting_ = true;
    // The deadline first: an emit that fails must not leave the program
    // waiting for an answer that cannot come.
    port_.arm_deadline();
    port_.emit_closing();
}

void ClosingGate::page_ready() {
    if (waiting_) end();
}

void ClosingGate::deadline_passed() {
    if (waiting_) end();
}

void ClosingGate::end() {
    if (ended_) return;
    ended_ = true;
    waiting_ = false;
    port_.end();
}

}  // namespace kestrova::app
