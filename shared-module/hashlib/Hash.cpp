// hashlib's hashes over the crypto library's hash operations: sha1 and sha256.
#include <cstring>

#include "shared-bindings/hashlib/Hash.h"

// Runs SHA-1 or SHA-256 as a PSA operation kept in the object: creation sets it up, updates feed
// it, and a digest can be taken at any point between them. A failing call sets the failed flag,
// which nothing here clears or raises, so callers have to look at it.
bool common_hal_hashlib_new(hashlib_hash_obj_t *self, const char *algorithm) {
    psa_algorithm_t alg;
    if (std::strcmp(algorithm, "sha1") == 0) {
        alg = PSA_ALG_SHA_1;
    } else if (std::strcmp(algorithm, "sha256") == 0) {
        alg = PSA_ALG_SHA_256;
    } else {
        return false;
    }
    psa_hash_operation_t op = psa_hash_operation_init();
    psa_status_t status = psa_hash_setup(&op, alg);
    // An algorithm missing from the library is reported like an unknown name. Other setup errors
    // still return true, with failed set.
    if (status == PSA_ERROR_NOT_SUPPORTED) {
        return false;
    }
    self->hash_alg = alg;
    self->hash_op = op;
    self->failed = status != PSA_SUCCESS;
    return true;
}

void common_hal_hashlib_hash_update(hashlib_hash_obj_t *self, const uint8_t *data, size_t datalen) {
    if (psa_hash_update(&self->hash_op, data, datalen) != PSA_SUCCESS) {
        self->failed = true;
    }
}

// The digest comes from a copy, so the running operation goes on taking data.
void common_hal_hashlib_hash_digest(hashlib_hash_obj_t *self, uint8_t *data, size_t datalen) {
    // Too small a buffer is left untouched: sha1 needs 20 bytes, sha256 needs 32.
    if (datalen < common_hal_hashlib_hash_get_digest_size(self)) {
        return;
    }
    psa_hash_operation_t copy = psa_hash_operation_init();
    size_t length;
    if (psa_hash_clone(&self->hash_op, &copy) != PSA_SUCCESS ||
        psa_hash_finish(&copy, data, datalen, &length) != PSA_SUCCESS) {
        // Frees what the copy may hold after a failed clone or finish; the running operation is
        // not aborted.
        psa_hash_abort(&copy);
        self->failed = true;
    }
}

size_t common_hal_hashlib_hash_get_digest_size(hashlib_hash_obj_t *self) {
    return PSA_HASH_LENGTH(self->hash_alg);
}
