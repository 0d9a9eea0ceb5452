/* The C boundary between Velmara and Corvisk.so: the exported entry points and the app-runtime ABI. */
#ifndef PLUMO_BRIDGE_ABI_H
#define PLUMO_BRIDGE_ABI_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A message posted to an app port. The pointer is valid only during the post call; the receiver
   owns `data` from then on and calls release(peer) once when done. If post returns false the
   engine frees it. An empty envelope may have data == NULL and release == NULL. */
typedef struct PlumoBridgeMessage {
  const uint8_t* data;
  int32_t length;
  void* peer;
  void (*release)(void* peer);
} PlumoBridgeMessage;

typedef bool (*PlumoPostFn)(int64_t port, const PlumoBridgeMessage* msg);

/* Entries of the runtime table, looked up by name. A missing entry only fails the operation
   that needs it. */
#define PLUMO_RUNTIME_POST "post"                     /* PlumoPostFn */
#define PLUMO_RUNTIME_HANDLE_NEW "handle_new"         /* void* (*)(void* app_object): new persistent reference */
#define PLUMO_RUNTIME_HANDLE_GET "handle_get"         /* void* (*)(void* persistent): the object it refers to */
#define PLUMO_RUNTIME_HANDLE_DELETE "handle_delete"   /* void (*)(void* persistent) */
#define PLUMO_RUNTIME_CURRENT_THREAD "current_thread" /* uint64_t (*)(void): id of the current app thread, 0 if none */

typedef struct PlumoRuntimeEntry {
  const char* name;
  void* fn;
} PlumoRuntimeEntry;

#define PLUMO_RUNTIME_API_MAJOR 2
typedef struct PlumoRuntimeApi {
  int32_t major;
  int32_t minor;
  int32_t count;
  const PlumoRuntimeEntry* entries;
} PlumoRuntimeApi;

typedef struct SyncResult {
  uint8_t* ptr;
  int32_t len;
} SyncResult;

/* Messages on the app's callback port are wire-encoded (little-endian, packed):
     invoke:  i32 1, i64 record address, i32 call id, then the callback's arguments (a text as i32 length + UTF-8)
     release: i32 0, i64 release-box address */
#define PLUMO_CALLBACK_RELEASE 0
#define PLUMO_CALLBACK_INVOKE 1

void bridge_dispatcher_primary(int32_t fn, int64_t port, uint8_t* msg, int32_t capacity, int32_t length);
SyncResult bridge_dispatcher_sync(int32_t fn, uint8_t* msg, int32_t capacity, int32_t length);
int32_t bridge_content_hash(void);
uint8_t* bridge_buffer_new(int32_t length);
uint8_t* bridge_buffer_resize(uint8_t* buf, int32_t old_length, int32_t new_length);
void bridge_buffer_free(uint8_t* buf, int32_t length);
void bridge_free_sync_result(SyncResult result);
void bridge_store_post_function(PlumoPostFn post);
intptr_t bridge_init_runtime_api(const PlumoRuntimeApi* api);

void bridge_deliver_callback_output(int32_t call_id, uint8_t* buf, int32_t capacity, int32_t length);
uintptr_t bridge_wrap_app_object(void* app_object, int64_t callback_port);
void* bridge_unwrap_app_object(uintptr_t token);
void bridge_release_app_object(uintptr_t release_address);
void model_set_retain(uint64_t id);
void model_set_release(uint64_t id);

#ifdef __cplusplus
}
#endif

#endif
