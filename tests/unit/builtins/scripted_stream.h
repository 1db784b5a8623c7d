// A native stream whose read answers follow a script: chunks of bytes, error numbers, then the end.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "py/obj.h"
#include "py/stream.h"

// Plays back a prepared list of steps as a stream and records what callers do to it. A test fills
// a Script, wraps it with scripted_new and hands the object to the code under test, whose reads,
// writes and ioctls reach the callbacks here through a protocol table. The callbacks find the
// Script through the pointer kept in the object and update it in place, so the test reads results
// such as written or flushes from its own Script. The object does not own the Script, which must
// outlive its use.
struct Script {
    struct Step {
        std::string data;  // delivered over as many calls as the sizes asked need
        int error = 0;     // when nonzero the call fails with it
    };
    explicit Script(std::vector<Step> steps_ = {}, bool text = false) : steps(std::move(steps_)), is_text(text) {}
    std::vector<Step> steps;
    size_t next = 0;
    bool is_text;
    std::vector<ko_uint_t> asked;  // the size of every read call
    std::string written;
    int write_error = 0;
    int ioctl_error = 0;  // every ioctl fails with it when nonzero
    ko_stream_seek_t last_seek = {0, -1};
    int closes = 0;
    int flushes = 0;
};

struct scripted_obj_t {
    ko_obj_base_t base;
    Script *script;
};

inline ko_uint_t scripted_read(ko_obj_t self, void *buf, ko_uint_t size, int *errcode) {
    Script *s = static_cast<scripted_obj_t *>(KO_OBJ_TO_PTR(self))->script;
    // Recorded before the end check, so a read that gets 0 at the end of the script is counted
    // too.
    s->asked.push_back(size);
    if (s->next == s->steps.size()) {
        return 0;
    }
    Script::Step &step = s->steps[s->next];
    if (step.error != 0) {
        // An error step is used up by one call, so the next read goes on with the step after it.
        s->next++;
        *errcode = step.error;
        return KO_STREAM_FAILED;
    }
    size_t n = std::min<size_t>(size, step.data.size());
    std::memcpy(buf, step.data.data(), n);
    // A step longer than the size asked stays current: "abcde" read by twos gives "ab", "cd" and
    // "e", and only then does next move on.
    step.data.erase(0, n);
    if (step.data.empty()) {
        s->next++;
    }
    return static_cast<ko_uint_t>(n);
}

inline ko_uint_t scripted_write(ko_obj_t self, const void *buf, ko_uint_t size, int *errcode) {
    Script *s = static_cast<scripted_obj_t *>(KO_OBJ_TO_PTR(self))->script;
    if (s->write_error != 0) {
        *errcode = s->write_error;
        return KO_STREAM_FAILED;
    }
    s->written.append(static_cast<const char *>(buf), size);
    return size;
}

inline ko_uint_t scripted_ioctl(ko_obj_t self, ko_uint_t request, uintptr_t arg, int *errcode) {
    Script *s = static_cast<scripted_obj_t *>(KO_OBJ_TO_PTR(self))->script;
    if (s->ioctl_error != 0) {
        *errcode = s->ioctl_error;
        return KO_STREAM_FAILED;
    }
    switch (request) {
        case KO_STREAM_IOCTL_FLUSH: s->flushes++; return 0;
        case KO_STREAM_IOCTL_CLOSE: s->closes++; return 0;
        case KO_STREAM_IOCTL_SEEK: {
            ko_stream_seek_t *sk = reinterpret_cast<ko_stream_seek_t *>(arg);
            // Saved before offset is overwritten with the answer: a seek to 5 leaves 5 in
            // last_seek and 105 for the caller.
            s->last_seek = *sk;
            sk->offset = 100 + sk->offset;  // a stream positioned at 100
            return 0;
        }
        default: *errcode = EINVAL; return KO_STREAM_FAILED;
    }
}

inline const ko_stream_p_t scripted_binary_p = {0, scripted_read, scripted_write, scripted_ioctl, 0, 0, 0, 0};
inline const ko_stream_p_t scripted_text_p = {0, scripted_read, scripted_write, scripted_ioctl, 1, 0, 0, 0};
inline const ko_stream_p_t write_only_p = {0, nullptr, scripted_write, nullptr, 1, 0, 0, 0};

extern const ko_obj_type_t scripted_binary_type;
extern const ko_obj_type_t scripted_text_type;
extern const ko_obj_type_t write_only_type;

inline ko_obj_t scripted_new(Script *s, const ko_obj_type_t *type = nullptr) {
    scripted_obj_t *o = ko_obj_malloc(scripted_obj_t, type != nullptr ? type
                                                      : s->is_text    ? &scripted_text_type
                                                                      : &scripted_binary_type);
    o->script = s;
    return KO_OBJ_FROM_PTR(o);
}
