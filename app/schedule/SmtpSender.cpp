/*
 * Hands one composed message to a mail server through a libcurl handle made for that call, and
 * turns a failed transfer into an Exception. ReadMessage feeds the caller's string to libcurl
 * piece by piece while SendMail blocks. Without ZK_WITH_MAIL the same two functions exist, so
 * callers link either way.
 */
#include "app/schedule/SmtpSender.h"

#include <cstring>

#include "platform/Exception.h"

#if ZK_WITH_MAIL
#include <curl/curl.h>
#endif

namespace zk {

#if ZK_WITH_MAIL

namespace {

// Points at the caller's message without copying it; both must live until the transfer ends.
struct TReader {
  const std::string* Text;
  size_t Offset = 0;
};

// Returning 0 tells libcurl that the message is finished. With a 16384-byte buffer, 20000 bytes go
// as 16384 and then 3616.
size_t ReadMessage(char* buffer, size_t size, size_t count, void* user) {
  auto* r = static_cast<TReader*>(user);
  const size_t n = std::min(size * count, r->Text->size() - r->Offset);
  std::memcpy(buffer, r->Text->data() + r->Offset, n);
  r->Offset += n;
  return n;
}

struct TCurlGlobal {
  TCurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  ~TCurlGlobal() { curl_global_cleanup(); }
};

}  // namespace

bool MailBuiltIn() {
  return true;
}

void SendMail(const TSmtpSettings& s, const std::vector<std::string>& to,
              const std::string& message) {
  // Set up on the first call and kept until the program exits, so libcurl's global state is not
  // rebuilt for each mail.
  static TCurlGlobal global;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) throw Exception("e-mail: cannot start the mail client");
  curl_slist* recipients = nullptr;
  for (const auto& a : to) recipients = curl_slist_append(recipients, ("<" + a + ">").c_str());
  // smtps encrypts from the first byte; smtp starts in plain text and is upgraded below for
  // starttls.
  const std::string url = (s.Security == "tls" ? "smtps://" : "smtp://") + s.Server + ":" +
                          std::to_string(s.Port);
  const std::string from = "<" + s.From + ">";
  TReader reader{&message};
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // CURLUSESSL_ALL makes the transfer fail when the server offers no TLS, instead of going on
  // unencrypted.
  if (s.Security == "starttls") curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  if (!s.CaFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, s.CaFile.c_str());
  if (!s.User.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, s.User.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, s.Password.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadMessage);
  curl_easy_setopt(curl, CURLOPT_READDATA, &reader);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  // Keeps libcurl from using signals for its timeouts, which would disturb other threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // Bounds the whole transfer, connecting included, so a Timeout below 30 also shortens the
  // connect limit.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(s.Timeout));
  curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(s.Timeout));
  const CURLcode rc = curl_easy_perform(curl);
  long reply = 0;
  // Must be read before the cleanup frees the handle; it stays 0 when no reply came.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply);
  curl_slist_free_all(recipients);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    // The error buffer has the specific reason; the generic text stands in when libcurl left it
    // empty.
    std::string why = *error ? error : curl_easy_strerror(rc);
    for (char& c : why) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    throw Exception("e-mail through " + s.Server + ":" + std::to_string(s.Port) + ": " + why +
                    (reply != 0 ? " (reply " + std::to_string(reply) + ")" : ""));
  }
}

#else

bool MailBuiltIn() {
  return false;
}

void SendMail(const TSmtpSettings&, const std::vector<std::string>&, const std::string&) {
  throw Exception("e-mail: this program was built without it (ZK_WITH_MAIL off)");
}

#endif

}  // namespace zk
