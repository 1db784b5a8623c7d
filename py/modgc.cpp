// The gc module: run a collection, switch automatic collection off and on, ask about the heap.
#include "py/builtin.h"
#include "py/gc.h"
#include "py/map.h"
#include "py/objmodule.h"
#include "py/runtime.h"

// gc.collect(). The collector's frames are made where the program's deeper calls left their
// words, and a stale address among them keeps whatever it points at; so the words below the
// calling frame are cleared first. A C function would keep unwritten words of its own frame above
// the cleared ones (the padding of its calls), so the entry is a few instructions with no frame:
// three words pushed (the size and two zeros, which keep the call aligned), the clearing, then a
// jump into the collection, whose frame is laid over the cleared words.
#define GC_STRINGIFY2(x) #x
#define GC_STRINGIFY(x) GC_STRINGIFY2(x)
extern "C" ko_obj_t gc_collect_from_python(void);
extern "C" ko_obj_t gc_collect_from_python_body(void) {
    gc_collect();
    // What the collection found to close: done by the time gc.collect() returns.
    gc_run_finalisers_later();
    return ko_const_none;
}
__asm__(".text\n"
        ".p2align 4\n"
        ".type gc_collect_from_python, @function\n"
        "gc_collect_from_python:\n"
        "    pushl $0\n"
        "    pushl $0\n"
        "    pushl $" GC_STRINGIFY(GC_SCRUB_STACK_BYTES) "\n"
                                                         "    call gc_scrub_stack\n"
                                                         "    addl $12, %esp\n"
                                                         "    jmp gc_collect_from_python_body\n"
                                                         ".size gc_collect_from_python, . - gc_collect_from_python\n");
static KO_DEFINE_CONST_FUN_OBJ_0(gc_collect_obj, gc_collect_from_python);

static ko_obj_t gc_disable(void) {
    KO_STATE_MEM(gc_auto_collect_enabled) = 0;
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_0(gc_disable_obj, gc_disable);

static ko_obj_t gc_enable(void) {
    KO_STATE_MEM(gc_auto_collect_enabled) = 1;
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_0(gc_enable_obj, gc_enable);

static ko_obj_t gc_isenabled(void) {
    return ko_obj_new_bool(KO_STATE_MEM(gc_auto_collect_enabled));
}
static KO_DEFINE_CONST_FUN_OBJ_0(gc_isenabled_obj, gc_isenabled);

// What is free now plus what the heap could still grow by.
static ko_obj_t gc_mem_free(void) {
    gc_info_t info;
    gc_info(&info);
    return ko_obj_new_small_int(static_cast<ko_int_t>(info.free + info.max_new_split));
}
static KO_DEFINE_CONST_FUN_OBJ_0(gc_mem_free_obj, gc_mem_free);

static ko_obj_t gc_mem_alloc(void) {
    gc_info_t info;
    gc_info(&info);
    return ko_obj_new_small_int(static_cast<ko_int_t>(info.used));
}
static KO_DEFINE_CONST_FUN_OBJ_0(gc_mem_alloc_obj, gc_mem_alloc);

static const ko_rom_map_elem_t ko_module_gc_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_gc)},
    {KO_ROM_QSTR(KO_QSTR_collect), KO_ROM_PTR(&gc_collect_obj)},
    {KO_ROM_QSTR(KO_QSTR_disable), KO_ROM_PTR(&gc_disable_obj)},
    {KO_ROM_QSTR(KO_QSTR_enable), KO_ROM_PTR(&gc_enable_obj)},
    {KO_ROM_QSTR(KO_QSTR_isenabled), KO_ROM_PTR(&gc_isenabled_obj)},
    {KO_ROM_QSTR(KO_QSTR_mem_free), KO_ROM_PTR(&gc_mem_free_obj)},
    {KO_ROM_QSTR(KO_QSTR_mem_alloc), KO_ROM_PTR(&gc_mem_alloc_obj)},
};
static KO_DEFINE_CONST_DICT(ko_module_gc_globals, ko_module_gc_globals_table);

const ko_obj_module_t ko_module_gc = {{&ko_type_module}, const_cast<ko_obj_dict_t *>(&ko_module_gc_globals)};
KO_REGISTER_MODULE(KO_QSTR_gc, ko_module_gc);
