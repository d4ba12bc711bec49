// The execution module's allocation wrappers and the life of its stage records.
//
// Running out of memory is the one failure of the module that is not a result: the
// wrappers write a fixed message straight to handle 2 (no stream, which might itself
// need memory) and end the program, so no caller ever handles a failed allocation.
#include <cstdlib>
#include <cstring>
#include <new>

#include "execution/xs_buffer.h"
#include "execution/xs_command.h"
#include "execution/xsystem.h"
#include "platform/platform.h"

void (*xs_grow_observer)(std::size_t size) = nullptr;

namespace {

// The two messages differ in the order of the full stop and the exclamation mark, which
// tells a failed new block from a failed growth.
constexpr char alloc_failed[] = "xsystem: Out of memory.!\n";
constexpr char grow_failed[] = "xsystem: Out of memory!.\n";

[[noreturn]] void out_of_memory(const char (&message)[26]) {
    // The files a signal's way out would delete go first: the filter's and the line's
    // pipe files, all in the platform's table, emptied with unlink alone; nothing that
    // needs memory runs before the message.
    platform::ignore_termination_signals();
    platform::remove_temp_files();
    platform::write_all(2, message, sizeof message - 1);
    platform::exit_process(1);
}

}  // namespace

void xs_out_of_memory() {
    out_of_memory(alloc_failed);
}

void* xs_alloc(std::size_t size) {
    // A request for nothing still gets a block, so that null only ever means failure.
    void* block = std::calloc(1, size == 0 ? 1 : size);
    if (block == nullptr)
        out_of_memory(alloc_failed);
    return block;
}

void* xs_grow(void* block, std::size_t size) {
    if (xs_grow_observer != nullptr)
        xs_grow_observer(size);
    // realloc to 0 bytes may free the block and return null, which is not a failure.
    void* grown = std::realloc(block, size == 0 ? 1 : size);
    if (grown == nullptr)
        out_of_memory(grow_failed);
    return grown;
}

void xs_install_new_handler() {
    std::set_new_handler(xs_out_of_memory);
}

xs_command_ptr xs_make_command() {
    // Constructed in place so that the owning fields start out as real (null) owners.
    return xs_command_ptr(new (xs_alloc(sizeof(xs_command))) xs_command{});
}

xs_text xs_copy_text(const char* text) {
    std::size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(xs_alloc(size));
    std::memcpy(copy, text, size);
    return xs_text(copy);
}

void xs_command_release::operator()(xs_command* head) const noexcept {
    // Each record is cut from the rest before it is destroyed, so destroying it never
    // reaches further down the chain.
    while (head != nullptr) {
        xs_command* next = head->next.release();
        head->~xs_command();
        std::free(head);
        head = next;
    }
}
