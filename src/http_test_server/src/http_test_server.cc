/*
 * A loopback HTTP server for tests. It accepts connections, takes complete requests out of a
 * buffer kept for each socket, records them, and answers each one from a queue of scripted replies
 * or else the default reply. Accept registers each socket in pending_ with a connection number and
 * an empty buffer. Read appends the incoming bytes and handles every complete request they hold,
 * which may be several in one read. Answer writes the response. A reply marked hold parks the
 * socket in held_, and its later bytes are then ignored. WaitFor and Settle spin the event loop so
 * a test can wait for the server's signals.
 */
#include "http_test_server/http_test_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>

namespace vantisol::test {

// Names are compared without regard to case and the first match wins; an empty array means the
// header is absent.
QByteArray HttpRequest::Header(const QByteArray& name) const {
  for (const auto& header : headers) {
    if (header.first.toLower() == name.toLower()) return header.second;
  }
  return {};
}

// Counts every header of that name, in any case, so a test can check that a header was sent
// exactly once.
int HttpRequest::HeaderCount(const QByteArray& name) const {
  int count = 0;
  for (const auto& header : headers) count += header.first.toLower() == name.toLower() ? 1 : 0;
  return count;
}

HttpTestServer::HttpTestServer() {
  connect(&server_, &QTcpServer::newConnection, this, &HttpTestServer::Accept);
  // Port 0 lets the system pick a free port; a server that cannot listen ends the test run.
  if (!server_.listen(QHostAddress::LocalHost, 0)) {
    qFatal("test server cannot listen: %s", qPrintable(server_.errorString()));
  }
}

HttpTestServer::~HttpTestServer() = default;

QString HttpTestServer::Url(const QString& path) const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

void HttpTestServer::Accept() {
  // One newConnection signal can stand for several sockets, so the loop drains all of them.
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    socket->setParent(this);
    // Connection numbers start at 1 and rise by one for each accepted socket.
    pending_[socket] = {++connections_, QByteArray()};
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
    // The socket is emitting this signal, so it is only deleted later; first it leaves both
    // collections so Read no longer finds it.
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      pending_.erase(socket);
      held_.erase(std::remove(held_.begin(), held_.end(), socket), held_.end());
      socket->deleteLater();
    });
  }
}

void HttpTestServer::Read(QTcpSocket* socket) {
  // A held socket's new bytes are not read at all; they stay in the socket.
  if (std::find(held_.begin(), held_.end(), socket) != held_.end()) return;
  auto found = pending_.find(socket);
  if (found == pending_.end()) return;
  QByteArray& buffer = found->second.second;
  buffer += socket->readAll();
  // Each pass takes one complete request off the front of the buffer, so requests sent back to
  // back are all handled.
  for (;;) {
    const int head_end = buffer.indexOf("\r\n\r\n");
    if (head_end < 0) return;
    // Splitting on '\n' leaves each line's '\r' in place, which is why names, values and the start
    // line are trimmed.
    const QList<QByteArray> lines = buffer.left(head_end).split('\n');
    HttpRequest request;
    request.connection = found->second.first;
    const QList<QByteArray> start = lines.front().trimmed().split(' ');
    // A start line that is not exactly three parts leaves method and target empty, but the request
    // is still recorded.
    if (start.size() == 3) {
      request.method = start[0];
      request.target = start[1];
    }
    int content_length = 0;
    for (int i = 1; i < lines.size(); ++i) {
      const int colon = lines[i].indexOf(':');
      if (colon < 0) continue;
      const QByteArray name = lines[i].left(colon).trimmed();
      const QByteArray value = lines[i].mid(colon + 1).trimmed();
      request.headers.append({name, value});
      if (name.toLower() == "content-length") content_length = value.toInt();
    }
    const int body_start = head_end + 4;
    // The head is parsed again on the next readyRead. For example, with head_end 40 and
    // Content-Length 10 the buffer needs 54 bytes.
    if (buffer.size() < body_start + content_length) return;  // the rest is still on its way
    request.body = buffer.mid(body_start, content_length);
    // Dropping the handled bytes puts the next request at position 0.
    buffer.remove(0, body_start + content_length);
    requests_.push_back(request);

    // Scripted replies are used in order, one per request; once the queue is empty, the default
    // answers every request.
    HttpReply reply = default_reply_;
    if (!script_.empty()) {
      reply = script_.front();
      script_.pop_front();
    }
    // No answer is written, and any further requests in the buffer stay there.
    if (reply.hold) {
      held_.push_back(socket);
      emit RequestReceived();
      return;
    }
    if (reply.delay_ms > 0) {
      // Goes with the socket: a client that gave up meanwhile gets nothing.
      QTimer::singleShot(reply.delay_ms, socket, [this, socket, reply] { Answer(socket, reply); });
    } else {
      Answer(socket, reply);
    }
    emit RequestReceived();
    // After a closing reply, requests still in the buffer are left unhandled.
    if (reply.close) return;
  }
}

void HttpTestServer::Answer(QTcpSocket* socket, const HttpReply& reply) {
  // The reason phrase and the JSON content type are fixed; only status, body and the Connection
  // header vary.
  QByteArray text = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
  text += "Content-Type: application/json\r\n";
  text += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
  text += reply.close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
  text += "\r\n" + reply.body;
  socket->write(text);
  if (reply.close) socket->disconnectFromHost();  // after the written bytes have gone out
}

// A port that had no listener once the probe closed, for tests that need a refused connection.
quint16 ClosedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

// The condition is checked before the deadline, so a condition that becomes true at the last try
// still counts. Events are processed between tries, with 1 ms sleeps.
bool WaitFor(const std::function<bool()>& condition, int timeout_ms) {
  QDeadlineTimer deadline(timeout_ms);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents();
    QThread::msleep(1);
  }
  return true;
}

// Runs the event loop for the whole time, whatever happens meanwhile.
void Settle(int milliseconds) {
  QDeadlineTimer deadline(milliseconds);
  while (!deadline.hasExpired()) {
    QCoreApplication::processEvents();
    QThread::msleep(1);
  }
}

// Splits a form-encoded body into its pairs, keeping their order. '+' becomes a space before
// percent-decoding, so "%2B" still gives a plus. For example, "a=1+2&b" gives (a, "1 2") and (b,
// "").
QList<QPair<QString, QString>> DecodeForm(const QByteArray& body) {
  const auto decode = [](QByteArray text) {
    text.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text));
  };
  QList<QPair<QString, QString>> fields;
  // Without this, split would yield one empty item and so one empty field.
  if (body.isEmpty()) return fields;
  for (const QByteArray& pair : body.split('&')) {
    const int equals = pair.indexOf('=');
    if (equals < 0) {
      fields.append({decode(pair), QString()});
    } else {
      fields.append({decode(pair.left(equals)), decode(pair.mid(equals + 1))});
    }
  }
  return fields;
}

}  // namespace vantisol::test
