/* The D-Bus peer of `make bench`: an echo service and its client on libdbus,
 * through a dbus-daemon (scripts/bench starts a private one).
 *
 *   dorrit_bench_dbus service ADDRESS
 *   dorrit_bench_dbus client ADDRESS TRIPS PIPELINED WINDOW
 *
 * service: takes the name org.dorrit.BenchEcho and answers every method call
 *   Query(s) on any object path with the same string, until the daemon goes.
 *   Prints "service ready" once the name is owned.
 * client: TRIPS calls one at a time (send_with_reply_and_block), then
 *   PIPELINED calls with WINDOW in flight, a new call per reply; prints one
 *   JSON object: {"round_trips":{"count","samples_us":[...]},
 *    "pipelined":{"count","window","seconds","per_second"}}, the round-trip
 *   times in microseconds in the order measured (scripts/bench makes the
 *   percentiles from them, as it does for every row).
 * Exit status 0; 1 for an error reply; 2 when the daemon cannot be reached
 * or answers stop coming for 5 s. */
#include <dbus/dbus.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define SERVICE "org.dorrit.BenchEcho"
#define PATH "/org/dorrit/BenchEcho"
#define METHOD "Query"
#define TIMEOUT_MS 5000

static double Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static DBusConnection* Open(const char* address) {
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* c = dbus_connection_open_private(address, &err);
  if (c && !dbus_bus_register(c, &err)) {
    dbus_connection_close(c);
    dbus_connection_unref(c);
    c = NULL;
  }
  if (!c) {
    fprintf(stderr, "dorrit_bench_dbus: cannot connect to %s: %s\n", address,
            dbus_error_is_set(&err) ? err.message : "?");
    dbus_error_free(&err);
  }
  return c;
}

static int Service(const char* address) {
  DBusConnection* c = Open(address);
  if (!c) return 2;
  DBusError err;
  dbus_error_init(&err);
  if (dbus_bus_request_name(c, SERVICE, DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) !=
      DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    fprintf(stderr, "dorrit_bench_dbus: cannot own %s\n", SERVICE);
    return 2;
  }
  printf("service ready\n");
  fflush(stdout);
  while (dbus_connection_read_write(c, -1)) {
    DBusMessage* m;
    while ((m = dbus_connection_pop_message(c)) != NULL) {
      if (dbus_message_is_method_call(m, SERVICE, METHOD)) {
        const char* text = "";
        DBusMessage* r = dbus_message_new_method_return(m);
        if (dbus_message_get_args(m, NULL, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID))
          dbus_message_append_args(r, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
        dbus_connection_send(c, r, NULL);
        dbus_message_unref(r);
      }
      dbus_message_unref(m);
    }
    dbus_connection_flush(c);
  }
  dbus_connection_close(c);
  dbus_connection_unref(c);
  return 0;
}

static DBusMessage* Call(void) {
  static const char* key = "Language";
  DBusMessage* m = dbus_message_new_method_call(SERVICE, PATH, SERVICE, METHOD);
  dbus_message_append_args(m, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID);
  return m;
}

static double Round1(double v) { return round(v * 10) / 10; }

static int Client(const char* address, long trips, long pipelined, long window) {
  DBusConnection* c = Open(address);
  if (!c) return 2;
  DBusError err;
  dbus_error_init(&err);
  /* One call first with the whole time-out: the service must be there. */
  long total = trips + 1;
  double* micros = malloc(sizeof(double) * (size_t)(trips > 0 ? trips : 1));
  for (long i = 0; i < total; ++i) {
    DBusMessage* m = Call();
    const double t0 = Now();
    DBusMessage* r = dbus_connection_send_with_reply_and_block(c, m, TIMEOUT_MS, &err);
    const double t1 = Now();
    dbus_message_unref(m);
    if (!r) {
      fprintf(stderr, "dorrit_bench_dbus: no answer: %s\n", err.message);
      return strcmp(err.name, DBUS_ERROR_NO_REPLY) == 0 || strcmp(err.name, DBUS_ERROR_TIMEOUT) == 0 ||
                     strcmp(err.name, DBUS_ERROR_SERVICE_UNKNOWN) == 0
                 ? 2
                 : 1;
    }
    dbus_message_unref(r);
    if (i > 0) micros[i - 1] = (t1 - t0) * 1e6;
  }

  long sent = 0, answered = 0;
  const double start = Now();
  double progress = start;
  while (sent < pipelined && sent < window) {
    DBusMessage* m = Call();
    dbus_connection_send(c, m, NULL);
    dbus_message_unref(m);
    ++sent;
  }
  while (answered < pipelined) {
    if (!dbus_connection_read_write(c, 250)) {
      fprintf(stderr, "dorrit_bench_dbus: connection lost\n");
      return 2;
    }
    DBusMessage* r;
    while ((r = dbus_connection_pop_message(c)) != NULL) {
      const int type = dbus_message_get_type(r);
      if (type == DBUS_MESSAGE_TYPE_ERROR) {
        fprintf(stderr, "dorrit_bench_dbus: error reply %s\n", dbus_message_get_error_name(r));
        return 1;
      }
      if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN) {
        ++answered;
        progress = Now();
        if (sent < pipelined) {
          DBusMessage* m = Call();
          dbus_connection_send(c, m, NULL);
          dbus_message_unref(m);
          ++sent;
        }
      }
      dbus_message_unref(r);
    }
    if (Now() - progress > TIMEOUT_MS / 1000.0) {
      fprintf(stderr, "dorrit_bench_dbus: no answer within 5 s after %ld of %ld\n", answered,
              pipelined);
      return 2;
    }
  }
  const double seconds = Now() - start;

  printf("{\"round_trips\":{\"count\":%ld,\"samples_us\":[", trips);
  for (long i = 0; i < trips; ++i) printf(i ? ",%.1f" : "%.1f", Round1(micros[i]));
  printf("]},\"pipelined\":{\"count\":%ld,\"window\":%ld,\"seconds\":%.3f,\"per_second\":%.0f}}\n",
         pipelined, window, seconds, pipelined > 0 && seconds > 0 ? pipelined / seconds : 0.0);
  free(micros);
  dbus_connection_close(c);
  dbus_connection_unref(c);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "service") == 0) return Service(argv[2]);
  if (argc == 6 && strcmp(argv[1], "client") == 0)
    return Client(argv[2], atol(argv[3]), atol(argv[4]), atol(argv[5]) > 0 ? atol(argv[5]) : 1);
  fprintf(stderr,
          "usage: dorrit_bench_dbus service ADDRESS\n"
          "       dorrit_bench_dbus client ADDRESS TRIPS PIPELINED WINDOW\n");
  return 2;
}
