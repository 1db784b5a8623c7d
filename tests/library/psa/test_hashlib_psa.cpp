// hashlib when PSA Crypto fails: every PSA hash call is wrapped (see CMakeLists.txt), and a test
// picks the call that fails and the status it answers.
#include <psa/crypto.h>

#include "interp_fixture.h"
#include "py/objmodule.h"

// Checks which exception hashlib raises, and what state it leaves behind, when a PSA hash call
// fails. The linker sends the library's PSA hash calls to the __wrap_ functions, which ask inject
// whether to answer failing_status or go on to the real function through its __real_ name. A test
// arms one call through the two globals, runs hashlib in the interpreter and inspects the
// exception catch_raise hands back. The globals outlive a test, so SetUp disarms the injection
// before each one.
extern const ko_obj_module_t hashlib_module;

namespace {

// No wrapper passes kNone to inject, so storing it in failing_call lets every call through to PSA.
enum Call { kNone, kSetup, kUpdate, kClone, kFinish };
Call failing_call = kNone;
psa_status_t failing_status = PSA_ERROR_GENERIC_ERROR;

psa_status_t inject(Call call) {
    return failing_call == call ? failing_status : PSA_SUCCESS;
}

}  // namespace

extern "C" {
// Declarations only: the linker binds each __real_ name to the original function. C linkage keeps
// the names unmangled, which wrapping by symbol name depends on.
psa_status_t __real_psa_hash_setup(psa_hash_operation_t *operation, psa_algorithm_t alg);
psa_status_t __real_psa_hash_update(psa_hash_operation_t *operation, const uint8_t *input, size_t input_length);
psa_status_t __real_psa_hash_clone(const psa_hash_operation_t *source, psa_hash_operation_t *target);
psa_status_t __real_psa_hash_finish(psa_hash_operation_t *operation, uint8_t *hash, size_t hash_size,
                                    size_t *hash_length);

psa_status_t __wrap_psa_hash_setup(psa_hash_operation_t *operation, psa_algorithm_t alg) {
    // An injected failure returns before PSA is reached, so the operation stays as the caller
    // passed it.
    psa_status_t s = inject(kSetup);
    return s != PSA_SUCCESS ? s : __real_psa_hash_setup(operation, alg);
}
psa_status_t __wrap_psa_hash_update(psa_hash_operation_t *operation, const uint8_t *input, size_t input_length) {
    psa_status_t s = inject(kUpdate);
    return s != PSA_SUCCESS ? s : __real_psa_hash_update(operation, input, input_length);
}
psa_status_t __wrap_psa_hash_clone(const psa_hash_operation_t *source, psa_hash_operation_t *target) {
    psa_status_t s = inject(kClone);
    return s != PSA_SUCCESS ? s : __real_psa_hash_clone(source, target);
}
psa_status_t __wrap_psa_hash_finish(psa_hash_operation_t *operation, uint8_t *hash, size_t hash_size,
                                    size_t *hash_length) {
    psa_status_t s = inject(kFinish);
    return s != PSA_SUCCESS ? s : __real_psa_hash_finish(operation, hash, hash_size, hash_length);
}
}

namespace {

class HashlibPsa : public InterpTest<65536> {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        ASSERT_EQ(psa_crypto_init(), PSA_SUCCESS);
        // Only the armed call is reset. failing_status keeps its last value, which a test gets if
        // it arms a call without choosing a status.
        failing_call = kNone;
    }
    // Does obj.name() or obj.name(arg); KO_OBJ_NULL stands for no argument at all.
    static ko_obj_t call(ko_obj_t obj, qstr name, ko_obj_t arg = KO_OBJ_NULL) {
        ko_obj_t fun = ko_load_attr(obj, name);
        return arg == KO_OBJ_NULL ? ko_call_function_0(fun) : ko_call_function_1(fun, arg);
    }
    static ko_obj_t new_hash() {
        return call(KO_OBJ_FROM_PTR(&hashlib_module), KO_QSTR_new, ko_obj_new_str("sha256", 6));
    }
    static void expect_error(ko_obj_t exc, const ko_obj_type_t *type, const char *message) {
        // Leaves the helper when nothing was raised, since the checks below look into the
        // exception.
        ASSERT_NE(exc, KO_OBJ_NULL);
        EXPECT_EQ(type_of(exc), type);
        EXPECT_EQ(message_of(exc), message);
    }
};

TEST_F(HashlibPsa, SetupNotSupportedIsAnUnsupportedAlgorithm) {
    failing_call = kSetup;
    failing_status = PSA_ERROR_NOT_SUPPORTED;
    expect_error(catch_raise([] { new_hash(); }), &ko_type_ValueError, "Unsupported hash algorithm");
}

// A library that was never initialised answers PSA_ERROR_BAD_STATE.
TEST_F(HashlibPsa, OtherSetupFailuresRaise) {
    for (psa_status_t status : {PSA_ERROR_BAD_STATE, PSA_ERROR_INSUFFICIENT_MEMORY}) {
        failing_call = kSetup;
        failing_status = status;
        expect_error(catch_raise([] { new_hash(); }), &ko_type_RuntimeError, "Hash operation failed");
    }
}

TEST_F(HashlibPsa, AFailedCallSpoilsTheObject) {
    for (Call c : {kUpdate, kClone, kFinish}) {
        failing_call = kNone;
        // Created while nothing is armed, and anew for each round, because the previous object is
        // spoiled for good.
        ko_obj_t h = new_hash();
        failing_call = c;
        failing_status = PSA_ERROR_CORRUPTION_DETECTED;
        ko_obj_t data = ko_obj_new_bytes(reinterpret_cast<const byte *>("abc"), 3);
        // One body serves all three calls, since the first exception ends it: a failed update
        // never gets as far as digest.
        ko_obj_t exc = catch_raise([&] {
            call(h, KO_QSTR_update, data);
            call(h, KO_QSTR_digest);
        });
        expect_error(exc, &ko_type_RuntimeError, "Hash operation failed");
        // Every later call on the object fails as well, even once PSA works again.
        failing_call = kNone;
        expect_error(catch_raise([&] { call(h, KO_QSTR_digest); }), &ko_type_RuntimeError, "Hash operation failed");
        expect_error(catch_raise([&] { call(h, KO_QSTR_update, data); }), &ko_type_RuntimeError,
                     "Hash operation failed");
    }
}

TEST_F(HashlibPsa, DataGivenToNewIsChecked) {
    failing_call = kUpdate;
    // The call helper passes at most one argument, so new is looked up here to take name and data
    // together.
    ko_obj_t fun = ko_load_attr(KO_OBJ_FROM_PTR(&hashlib_module), KO_QSTR_new);
    ko_obj_t args[2] = {ko_obj_new_str("sha1", 4), ko_obj_new_bytes(reinterpret_cast<const byte *>("x"), 1)};
    expect_error(catch_raise([&] { ko_call_function_n_kw(fun, 2, 0, args); }), &ko_type_RuntimeError,
                 "Hash operation failed");
}

}  // namespace
