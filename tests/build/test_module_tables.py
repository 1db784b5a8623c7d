# The module house from outside the tree, the way a contributor meets it:
# - a test-only module in a scratch folder, given to the build as an extra module folder, lands in
#   the core runner's module tables after the named modules, with no edit anywhere else;
# - a production module that the fixed order does not name fails its executable's build, and the
#   message names it;
# - tw_add_module stops the configuration, naming what is missing, when a folder it is told to
#   take or a source does not exist;
# - run hooks declared in a test-only module's source join its executables' run-hook table after
#   the named ones; hooks that name a missing function, hooks of a module that the order of run
#   hooks does not name or that no linked module owns, and a module's hooks declared twice, each
#   fail the build, naming them.
#
#   test_module_tables.py SOURCE_DIR WORK_DIR
import os
import shutil
import subprocess
import sys

src, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w') as f:
        f.write(text)


def run(cmd, cwd=work):
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=100)
    return p.returncode, p.stdout.decode(errors='replace')


def check(what, ok, output=''):
    if not ok:
        failures.append('%s\n%s' % (what, output[-3000:]))


MODULE = '''#include "py/map.h"
#include "py/objmodule.h"

static const ko_rom_map_elem_t {sym}_globals_table[] = {{
    {{KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_{name})}},
}};
static KO_DEFINE_CONST_DICT({sym}_globals, {sym}_globals_table);
extern const ko_obj_module_t {sym} = {{{{&ko_type_module}}, const_cast<ko_obj_dict_t *>(&{sym}_globals)}};
KO_REGISTER_MODULE(KO_QSTR_{name}, {sym});
'''

HOOKS = '#include "supervisor/shared/run_hooks.h"\nTW_REGISTER_RUN_HOOKS({name}, {reset}, nullptr, nullptr);\n'

scratch = os.path.join(work, 'scratch')
write(os.path.join(scratch, '_scratch', 'CMakeLists.txt'), 'tw_add_module(_scratch TEST SOURCES mod.cpp)\n')
write(os.path.join(scratch, '_scratch', 'mod.cpp'), MODULE.format(sym='scratch_module', name='_scratch') +
      'static void scratch_reset(void) {}\n' + HOOKS.format(name='_scratch', reset='scratch_reset'))
write(os.path.join(scratch, '_scratchbad', 'CMakeLists.txt'), 'tw_add_module(_scratchbad TEST SOURCES mod.cpp)\n')
write(os.path.join(scratch, '_scratchbad', 'mod.cpp'), MODULE.format(sym='scratchbad_module', name='_scratchbad') +
      HOOKS.format(name='_scratchbad', reset='scratchbad_reset'))
write(os.path.join(scratch, 'unordered', 'CMakeLists.txt'),
      'tw_add_module(unordered SOURCES mod.cpp typo.cpp)\n'
      'add_executable(unordered_user ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)\n'
      'tw_hosted_executable(unordered_user MODULES unordered)\n')
write(os.path.join(scratch, 'unordered', 'mod.cpp'), MODULE.format(sym='unordered_module', name='unordered') +
      HOOKS.format(name='unordered', reset='nullptr'))
write(os.path.join(scratch, 'unordered', 'typo.cpp'), HOOKS.format(name='unorderd', reset='nullptr'))
write(os.path.join(scratch, 'unordered', 'main.cpp'), 'int main() { return 0; }\n')

build = os.path.join(work, 'build')
extra = ';'.join(os.path.join(scratch, d) for d in ('_scratch', '_scratchbad', 'unordered'))
rc, out = run(['cmake', '-S', src, '-B', build, '-G', 'Ninja', '-DTW_EXTRA_MODULE_DIRS=' + extra])
check('the tree configures with the scratch modules', rc == 0, out)
if rc == 0:
    rc, out = run(['cmake', '--build', build, '--target', 'pyrun_module_table'])
    check('the core runner\'s tables are generated', rc == 0, out)
    with open(os.path.join(build, 'genhdr', 'modules', 'pyrun_modules.cpp')) as f:
        table = f.read()
    rows = [line.split('KO_QSTR_')[1].split(')')[0] for line in table.splitlines() if 'KO_ROM_QSTR(KO_QSTR_' in line]
    check('the scratch module follows the named ones of the ordinary table',
          '_scratch' in rows[rows.index('__main__') + 1:rows.index('array')], table)
    check('the production module the core runner does not link stays out of its tables', 'unordered' not in rows, table)
    hooks = [line for line in table.splitlines() if line.startswith('static const tw_run_hooks_t')]
    check('the scratch module\'s run hooks follow the named ones',
          len(hooks) == 1 and '&tw_run_hooks_displayio, &tw_run_hooks__scratch,' in hooks[0], table)
    rc, out = run(['cmake', '--build', build, '--target', 'unordered_user_module_table'])
    check('a module missing from the fixed order fails the build, naming it',
          rc != 0 and "module 'unordered'" in out and 'is not in the fixed order' in out, out)
    check('run hooks missing from their order fail the build, naming the module',
          "run hooks of module 'unordered'" in out and 'are not in [run_hooks]' in out, out)
    check('run hooks that no linked module owns fail the build, naming them',
          "run hooks of 'unorderd'" in out and 'belong to no module' in out, out)
    rc, out = run(['cmake', '--build', build, '--target', 'tw_module__scratchbad'])
    check('run hooks that name a missing function fail the build, naming it',
          rc != 0 and 'scratchbad_reset' in out and 'not declared' in out, out)

# The same module's hooks declared in two sources.
lists = os.path.join(work, 'twice')
for name in ('a.cpp', 'b.cpp'):
    write(os.path.join(lists, name), HOOKS.format(name='rotaryio', reset='nullptr'))
write(os.path.join(lists, 'sources.txt'), '%s/a.cpp\n%s/b.cpp\n' % (lists, lists))
rc, out = run([sys.executable, os.path.join(src, 'tools', 'makeregistry.py'), lists, os.path.join(lists, 'sources.txt')])
check('a module\'s run hooks declared twice fail the build, naming both places',
      rc != 0 and "run hooks of module 'rotaryio' are declared twice" in out and 'a.cpp:2' in out and 'b.cpp:2' in out, out)

# The folder checks of tw_add_module, in a project of its own that configures in a moment.
for case, call, want in [
        ('a missing bindings folder', 'tw_add_module(nosuch BINDINGS)', 'shared-bindings/nosuch, which does not exist'),
        ('a bindings folder without sources', 'tw_add_module(empty BINDINGS)', 'holds no .cpp source'),
        ('a missing source', 'tw_add_module(typo SOURCES modtpyo.cpp)', 'modtpyo.cpp does not exist')]:
    proj = os.path.join(work, 'project_' + case.replace(' ', '_'))
    os.makedirs(os.path.join(proj, 'shared-bindings', 'empty'))
    write(os.path.join(proj, 'CMakeLists.txt'),
          'cmake_minimum_required(VERSION 3.25)\nproject(p LANGUAGES NONE)\ninclude(%s/cmake/modules.cmake)\n%s\n'
          % (src, call))
    rc, out = run(['cmake', '-S', proj, '-B', os.path.join(proj, 'build')])
    check('%s stops the configuration, naming it' % case, rc != 0 and want in ' '.join(out.split()), out)

if failures:
    print('\n\n'.join(failures))
    sys.exit(1)
print('module tables follow the modules each executable links')
