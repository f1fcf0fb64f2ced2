/*
 * Carries the app's remote control over the D-Bus session bus, for both ends. In the running
 * instance, publish() stores the handlers and claims the name; bus calls and property reads are
 * then answered through those handlers, and stateChanged() broadcasts what differs from the last
 * state sent. In another process, sendCommandLine() and queryState() call that name and block for
 * the reply, with no publish() needed first.
 */
#include "platform/desktop/DBusAppControlService.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QVariantMap>

namespace {

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

Error busError(const QDBusError& error) {
    // Code 0 keeps a general bus failure apart from kAlreadyRunning (1) and kNotRunning (2).
    return Error{"DBus", 0, (error.name() + QStringLiteral(": ") + error.message()).toStdString()};
}

Error notRunning() {
    return Error{"DBus", AppControlService::kNotRunning, "Parlotte is not running."};
}

// The bus can report an unowned name in either of these ways. Other errors, such as a timeout, do
// not prove that no instance runs.
bool isNotRunning(const QDBusError& error) {
    return error.type() == QDBusError::ServiceUnknown ||
           error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}

} // namespace

DBusAppControlService::DBusAppControlService(QObject* parent) : QObject(parent) {}

DBusAppControlService::~DBusAppControlService() {
    // A failed publish() leaves no object registered, so there is nothing to undo.
    if (!m_published)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The reverse of the order in publish(): the name goes first, so no caller finds it without an
    // object behind it.
    bus.unregisterService(QString::fromLatin1(kServiceName));
    bus.unregisterObject(QString::fromLatin1(kObjectPath));
}

Result<void> DBusAppControlService::publish(Handlers handlers) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return busError(bus.lastError());
    // Set before the object is registered, because calls on the object run through these handlers.
    m_handlers = std::move(handlers);
    // The object first, so a caller that sees the name finds it answering.
    if (!bus.registerObject(QString::fromLatin1(kObjectPath), this,
                            QDBusConnection::ExportScriptableSlots |
                                QDBusConnection::ExportAllProperties))
        return busError(bus.lastError());
    QDBusConnectionInterface* daemon = bus.interface();
    // DontQueueService makes a taken name fail at once instead of putting this process in line for
    // it; DontAllowReplacement keeps a later start from taking the name over.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        daemon->registerService(QString::fromLatin1(kServiceName),
                                QDBusConnectionInterface::DontQueueService,
                                QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        bus.unregisterObject(QString::fromLatin1(kObjectPath));
        return busError(reply.error());
    }
    // A valid reply can still mean that the name was refused.
    if (reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        bus.unregisterObject(QString::fromLatin1(kObjectPath));
        return Error{"DBus", kAlreadyRunning, "Another Parlotte is running."};
    }
    m_published = true;
    // The baseline for the first stateChanged(), which reports only what differs from it.
    m_sent = currentState();
    return {};
}

// Asks the handler afresh each time; without one the answer is a default State, not recording and
// with empty texts.
AppControlService::State DBusAppControlService::currentState() const {
    return m_handlers.state ? m_handlers.state() : State{};
}

void DBusAppControlService::stateChanged() {
    if (!m_published)
        return;
    // When a recording starts and nothing else differs, isRecording goes from false to true and
    // recordingStartDate from empty to a date, so the signal carries two entries and leaves out
    // the other three.
    const State now = currentState();
    QVariantMap changed;
    if (now.isRecording != m_sent.isRecording)
        changed.insert(QStringLiteral("IsRecording"), now.isRecording);
    if (now.isPaused != m_sent.isPaused)
        changed.insert(QStringLiteral("IsPaused"), now.isPaused);
    if (now.recordingStartDate != m_sent.recordingStartDate)
        changed.insert(QStringLiteral("RecordingStartDate"), fromStd(now.recordingStartDate));
    if (now.lastError != m_sent.lastError)
        changed.insert(QStringLiteral("LastError"), fromStd(now.lastError));
    if (now.latestRecordingPath != m_sent.latestRecordingPath)
        changed.insert(QStringLiteral("LatestRecordingPath"), fromStd(now.latestRecordingPath));
    m_sent = now;
    if (changed.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(kObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    // The third argument names properties to be fetched again; it is empty because the new values
    // travel in the signal.
    signal << QString::fromLatin1(kInterface) << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

Result<void> DBusAppControlService::sendCommandLine(const std::vector<std::string>& arguments) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return busError(bus.lastError());
    QStringList list;
    for (const std::string& argument : arguments)
        list << fromStd(argument);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kServiceName), QString::fromLatin1(kObjectPath),
        QString::fromLatin1(kInterface), QStringLiteral("HandleCommandLine"));
    call << list;
    // Never start a service for this: the caller starts the app itself when none runs.
    call.setAutoStartService(false);
    // Waits until HandleCommandLine has returned in the running instance, at most kCallTimeoutMs.
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const QDBusError error(reply);
        return isNotRunning(error) ? notRunning() : busError(error);
    }
    return {};
}

Result<AppControlService::State> DBusAppControlService::queryState() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return busError(bus.lastError());
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kServiceName), QString::fromLatin1(kObjectPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    call << QString::fromLatin1(kInterface);
    call.setAutoStartService(false);
    const QDBusReply<QVariantMap> reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid())
        return isNotRunning(reply.error()) ? notRunning() : busError(reply.error());
    const QVariantMap values = reply.value();
    State state;
    // A property absent from the reply yields an invalid QVariant, which converts to false or an
    // empty string, matching State's defaults.
    state.isRecording = values.value(QStringLiteral("IsRecording")).toBool();
    state.isPaused = values.value(QStringLiteral("IsPaused")).toBool();
    state.recordingStartDate =
        values.value(QStringLiteral("RecordingStartDate")).toString().toStdString();
    state.lastError = values.value(QStringLiteral("LastError")).toString().toStdString();
    state.latestRecordingPath =
        values.value(QStringLiteral("LatestRecordingPath")).toString().toStdString();
    return state;
}

// The property getters read the live state, not m_sent, so a reader may see a change before
// stateChanged() announces it.
bool DBusAppControlService::isRecording() const {
    return currentState().isRecording;
}

bool DBusAppControlService::isPaused() const {
    return currentState().isPaused;
}

QString DBusAppControlService::recordingStartDate() const {
    return fromStd(currentState().recordingStartDate);
}

QString DBusAppControlService::lastError() const {
    return fromStd(currentState().lastError);
}

QString DBusAppControlService::latestRecordingPath() const {
    return fromStd(currentState().latestRecordingPath);
}

// With no handler set the call does nothing; the other slots do the same.
void DBusAppControlService::StartRecording() {
    if (m_handlers.startRecording)
        m_handlers.startRecording();
}

void DBusAppControlService::StopRecording() {
    if (m_handlers.stopRecording)
        m_handlers.stopRecording();
}

void DBusAppControlService::ToggleRecording() {
    if (m_handlers.toggleRecording)
        m_handlers.toggleRecording();
}

void DBusAppControlService::PauseRecording() {
    if (m_handlers.pauseRecording)
        m_handlers.pauseRecording();
}

void DBusAppControlService::ResumeRecording() {
    if (m_handlers.resumeRecording)
        m_handlers.resumeRecording();
}

// Receives what sendCommandLine() sends, in the same order. The handler runs inside this slot,
// which is why the sender's call returns only after the work is done.
void DBusAppControlService::HandleCommandLine(const QStringList& arguments) {
    std::vector<std::string> list;
    for (const QString& argument : arguments)
        list.push_back(argument.toStdString());
    if (m_handlers.handleCommandLine)
        m_handlers.handleCommandLine(list);
}
