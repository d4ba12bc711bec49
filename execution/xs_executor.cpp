// The executor's state, made and released in a file of its own, so that a fuzz target
// that replaces the xsystem calls still links the executor the driver holds.
#include "execution/xs_context.h"
#include "execution/xsystem.h"

xs_executor::xs_executor(xs_failure_sink failure_sink) : context_(new xs_context) {
    context_->failure_sink = failure_sink;
}

xs_executor::~xs_executor() {
    delete context_;
}

void xs_executor::hand_failures_to(xs_failure_sink failure_sink) {
    context_->failure_sink = failure_sink;
}

void xs_executor::set_limits(const xs_capacities& value) {
    context_->limits = &value;
    context_->search.name_capacity = value.name;
}

void xs_executor::set_deadline(std::int64_t deadline) {
    context_->deadline = deadline;
}

const xs_capacities& xs_executor::limits() const {
    return *context_->limits;
}
