// Running one line of a command text. Programs run one at a time and inherit this
// process's handles, so a pipe is a temporary file: a stage writes it, and once it has
// ended the next stage reads it. Two such files serve a whole line, used in turn.
// Every redirection is a step of the plan the program's start applies: our own handles
// never change.
#include "execution/pipeline_runner.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "execution/launcher.h"
#include "execution/pipeline_splitter.h"
#include "execution/xs_context.h"
#include "platform/platform.h"

namespace {

// The name a message shows for a redirection: as written where it came out empty.
const char* text_of(const xs_text& shown, const xs_text& name) {
    return shown ? shown.get() : name.get();
}

void hand_over(const xs_context& context, const xs_failure& failure) {
    if (context.failure_sink != nullptr)
        context.failure_sink(failure);
}

/// Puts "CMDLINE=program args" into the environment for the stage about to run.
void set_cmdline(xs_context& context, const xs_command& stage) {
    if (platform::get_env("NOCMDLINE") != nullptr)
        return;
    static constexpr char prefix[] = "CMDLINE=";
    constexpr std::size_t prefix_length = sizeof prefix - 1;
    std::size_t program_length = std::strlen(stage.program.get());
    std::size_t args_length = std::strlen(stage.args.get());
    auto* entry = static_cast<char*>(xs_alloc(program_length + args_length + 10));
    char* end = entry;
    std::memcpy(end, prefix, prefix_length);
    end += prefix_length;
    std::memcpy(end, stage.program.get(), program_length);
    end += program_length;
    *end++ = ' ';
    std::memcpy(end, stage.args.get(), args_length + 1);
    // The environment keeps the very string, so the old one may go only once the new
    // one has replaced it; if it was not taken, the old one is still in use.
    if (platform::put_env(entry) != 0) {
        std::free(entry);
        return;
    }
    std::free(context.cmdline_env);
    context.cmdline_env = entry;
}

/// The handles a stage's program gets: the files opened for it, owned until the stage is
/// over, and the plan that puts them on the handles the stage names. This process's own
/// handles never change: the plan is applied for the program alone.
struct stage_handles {
    platform::handle_plan plan;
    platform::owned_fd files[4];
    std::size_t file_count = 0;

    /// Makes `target` the file just opened as `opened` (placing the position at the end for
    /// o_append). The file is kept out of the handles a command can name, so that a map
    /// such as 5>&3 finds 3 as it is, not the file. False, errno set, when it was not
    /// opened or cannot be moved.
    bool take(int target, platform::owned_fd opened, std::uint16_t flags) {
        if (!opened)
            return false;
        if ((flags & platform::o_append) != 0)
            platform::seek_end(opened.get());
        if (opened.get() < platform::first_private_fd) {
            opened = platform::dup_private(opened.get());
            if (!opened)
                return false;
        }
        plan.add(target, opened.get());
        files[file_count++] = std::move(opened);
        return true;
    }

    /// Opens `path` with `flags` for handle `target`; false, errno set, when it cannot.
    bool open(int target, const char* path, std::uint16_t flags) {
        return take(target, platform::open_file(path, flags), flags);
    }

    /// Adds the stage's n>&m map, in ascending n, after its redirections, so that 2>&1
    /// follows standard output wherever it went.
    void map(const xs_command& stage) {
        for (int n = 0; n < xs_handle_count; ++n) {
            if (stage.fd_map[n] != n)
                plan.add(n, stage.fd_map[n]);
        }
    }
};

/// One of the line's two pipe files. Its name is made when the file is created, in one
/// step, so a name that another run holds is never ours: runs sharing TMP never share a
/// pipe. Ours is remembered for deletion should a signal end the program mid-line. The
/// file is written and read back through the handle it was created with: its name, in a
/// directory others may write, could meanwhile stand for someone else's file.
struct pipe_file {
    const char* pattern;
    xs_text name{};             ///< the file we created, or null
    platform::owned_fd held{};  ///< open for reading and writing while name is set
    bool failed = false;        ///< it could not be made; said once, not tried again
    int remembered = -1;        ///< the slot of platform::remember_temp_file
};

/// Makes the pipe file and keeps its handle; false, errno set, when it cannot be made.
bool create_pipe_file(const xs_context& context, pipe_file& file) {
    // The name's block is taken before the file exists, so that running out of memory
    // can never leave a file that is not yet remembered.
    xs_text name = xs_temp_template(file.pattern);
    if (platform::counted_length(name.get(), std::strlen(name.get())) > context.limits->name) {
        errno = ENAMETOOLONG;
        return false;
    }
    // No signal between creating the file and recording it, or it would stay behind.
    platform::hold_termination_signals(true);
    platform::owned_fd opened = platform::create_temp_handle(name.get());
    int error = errno;
    if (opened) {
        file.remembered = platform::remember_temp_file(name.get());
        file.name = std::move(name);
        file.held = std::move(opened);
    }
    platform::hold_termination_signals(false);
    errno = error;
    return static_cast<bool>(file.held);
}

/// The write of a pipe file or of the line's output file, through a duplicate of the
/// handle held: handle 1 of the stage.
constexpr std::uint16_t held_write = platform::o_wronly;

/// Makes handle 1 the pipe file, created the first time, emptied after. A file that
/// cannot be made is handed over as a failure once, one that cannot be emptied or
/// duplicated every time; false then, and the stage does not run.
bool redirect_pipe_output(const xs_context& context, pipe_file& file, stage_handles& handles) {
    if (file.name) {
        if (platform::empty_file(file.held.get()) == 0 &&
            handles.take(1, platform::dup_private(file.held.get()), held_write))
            return true;
        hand_over(context, {xs_failure_kind::open_file, file.name.get(), errno});
        return false;
    }
    if (file.failed)
        return false;
    if (!create_pipe_file(context, file)) {
        int reason = errno;
        file.failed = true;
        xs_text shown = xs_temp_template(file.pattern);
        hand_over(context, {xs_failure_kind::pipe_file, shown.get(), reason});
        return false;
    }
    return handles.take(1, platform::dup_private(file.held.get()), held_write);
}

/// Makes handle 0 the pipe file that the stage before wrote, read from its start. Without
/// that file the stage reads an empty input: left on our own standard input, it would
/// swallow the entries still to come.
void redirect_pipe_input(const pipe_file& file, stage_handles& handles) {
    if (file.name && platform::seek_start(file.held.get()) == 0 &&
        handles.take(0, platform::dup_private(file.held.get()), platform::o_rdonly))
        return;
    handles.open(0, platform::null_device, platform::o_rdonly);
}

/// Makes handle 0 read exactly `line` and a newline; an empty input when that cannot be
/// made, rather than our own standard input.
void redirect_line_input(const char* line, stage_handles& handles) {
    if (!handles.take(0, platform::open_line_source(line), platform::o_rdonly))
        handles.open(0, platform::null_device, platform::o_rdonly);
}

/// Deletes the pipe file if we made it, and releases the name.
void remove_pipe_file(pipe_file& file) {
    if (!file.name)
        return;
    // Closed first: a host that deletes an open file only once its last handle goes keeps
    // the name taken until then.
    file.held.reset();
    // Forgotten before it is deleted: once deleted, the name is free for anyone else,
    // and a signal must not remove their file. No signal in between, or the file,
    // forgotten but not yet deleted, would stay behind.
    platform::hold_termination_signals(true);
    platform::forget_temp_file(file.remembered);
    file.remembered = -1;
    platform::unlink_file(file.name.get());
    platform::hold_termination_signals(false);
    file.name.reset();
}

/// The status of a stage that came to `result`.
xs_status status_of(const xs_launch_result& result) {
    switch (result.outcome) {
        case xs_launch_outcome::ran:
            break;
        case xs_launch_outcome::not_run:
            return {xs_ending::not_run, 0};
        case xs_launch_outcome::interpreter_not_run:
            return {xs_ending::interpreter_not_run, 0};
    }
    auto code = static_cast<std::uint8_t>(result.ended.code & 0xFF);
    if (result.ended.end == platform::spawn_end::timed_out)
        return {xs_ending::timed_out, code};
    return {code == 0 ? xs_ending::succeeded : xs_ending::failed, code};
}

}  // namespace

xs_text xs_temp_template(const char* pattern) {
    const char* directory = platform::pipe_file_directory();
    const char* joint = platform::temp_joint(directory);
    std::size_t length = std::strlen(directory);
    std::size_t joint_length = std::strlen(joint);
    std::size_t pattern_length = std::strlen(pattern);
    auto* text = static_cast<char*>(xs_alloc(length + joint_length + pattern_length + 1));
    char* end = std::copy_n(directory, length, text);
    end = std::copy_n(joint, joint_length, end);
    std::memcpy(end, pattern, pattern_length + 1);
    return xs_text(text);
}

xs_status xs_run_line(xs_context& context, const char* line, const xs_line_io& io) {
    return xs_run_chain(context, xs_parse_pipeline(line), io);
}

xs_status xs_run_chain(xs_context& context, xs_command_ptr chain, const xs_line_io& io) {
    xs_command* stage = chain.get();
    // The ends given become the stages' own redirections where these have none, so
    // they are made and undone exactly like the stages' own.
    if (io.input_path != nullptr && !stage->in_path) {
        stage->in_path = xs_copy_text(io.input_path);
        stage->in_flags = platform::o_rdonly;
    }
    const char* input_line = stage->in_path ? nullptr : io.input_line;
    xs_command* last = stage;
    while (last->next) last = last->next.get();
    // What the output file held before must not pass for this line's output, also when
    // the last stage writes elsewhere.
    bool output_ready = true;
    if (io.output_file >= 0 && platform::empty_file(io.output_file) != 0) {
        output_ready = false;
        hand_over(context, {xs_failure_kind::open_file, io.output_name, errno});
    }

    // The files, and with them their names, appear when first written.
    pipe_file write_file{"p1XXXXXX"};
    pipe_file read_file{"p2XXXXXX"};

    // The line fails with the last of its stages that failed: stages run one after the
    // other, so a later one that succeeded on an empty input hides nothing.
    xs_status line_status;
    bool reader_gone = false;
    bool first = true;

    while (true) {
        set_cmdline(context, *stage);
        // A redirection that cannot be made fails the stage, which then does not run:
        // its output would go to the terminal, or its input come from vorn's.
        std::optional<xs_failure> failure;
        // A stage that is not ready did not run.
        xs_launch_result result;
        {
            stage_handles handles;
            if (!first)
                redirect_pipe_input(read_file, handles);
            bool ready = true;
            // The pipe is set up first so that the stage's own < and > win over it.
            if (stage->next)
                ready = redirect_pipe_output(context, write_file, handles);
            if (ready && stage->in_path) {
                ready = handles.open(0, stage->in_path.get(), stage->in_flags);
                if (!ready)
                    failure = xs_failure{xs_failure_kind::open_file,
                                         text_of(stage->in_shown, stage->in_path), errno};
            } else if (ready && input_line != nullptr) {
                redirect_line_input(input_line, handles);
            }
            input_line = nullptr;
            if (ready && stage->out_path) {
                ready = handles.open(1, stage->out_path.get(), stage->out_flags);
                if (!ready)
                    failure = xs_failure{xs_failure_kind::open_file,
                                         text_of(stage->out_shown, stage->out_path), errno};
            } else if (ready && stage == last && io.output_file >= 0) {
                // Ours, made in a shared directory: written through the handle that made
                // it, never through its name, which may stand for another file by now.
                ready = output_ready &&
                        handles.take(1, platform::dup_private(io.output_file), held_write);
                if (!ready && output_ready)
                    failure = xs_failure{xs_failure_kind::open_file, io.output_name, errno};
            }
            if (ready) {
                handles.map(*stage);
                result = xs_launch(context, *stage, handles.plan);
                if (result.outcome != xs_launch_outcome::ran)
                    failure = xs_failure_of(result, stage->program.get());
                else if (result.ended.end == platform::spawn_end::timed_out)
                    failure = xs_failure{xs_failure_kind::timed_out, stage->program.get(), 0};
            }
        }
        if (failure)
            hand_over(context, *failure);
        if (xs_status status = status_of(result); !status.ok())
            line_status = status;
        // Whoever read the output has gone: nothing more of the line is worth running.
        if (result.outcome == xs_launch_outcome::ran &&
            platform::ended_by_broken_pipe(result.ended)) {
            reader_gone = true;
            break;
        }
        // The time is up for the whole command: what the stage wrote so far stays where
        // it went, and nothing after it runs.
        if (line_status.ending == xs_ending::timed_out)
            break;

        stage = stage->next.get();
        if (stage == nullptr)
            break;
        std::swap(write_file, read_file);
        first = false;
    }

    remove_pipe_file(read_file);
    remove_pipe_file(write_file);
    chain.reset();
    if (reader_gone)
        return {xs_ending::reader_gone, 0};
    return line_status;
}
