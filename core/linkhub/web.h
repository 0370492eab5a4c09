// Web mode: no device is reached over a local link; every command goes to a callback that the
// web front end supplies, at once or queued and handed over as one batch.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "linkhub/connection.h"

namespace quelvor::linkhub {

// The front end's callback: (serial number, one command or the queued commands, reply kind)
// -> whatever the front end answers (a result, as a local connection's sendCmd gives).
class WebCallback : public support::Object {
public:
    virtual Value call(const std::string& sn, const Value& cmdOrQueue, const Value& rspType) = 0;
    // Hands over the queued commands. The callback is given the queue itself, which is emptied
    // once the callback has returned; an implementation that copies the queue for the callback
    // empties its copy then.
    virtual Value handOverQueue(const std::string& sn, const Value& queue, const Value& rspType) {
        return call(sn, queue, rspType);
    }
    // A holder of the same callback for another owner (each owner keeps its own reference).
    virtual std::shared_ptr<WebCallback> share() const = 0;
    std::string typeName() const override { return "function"; }
};
using WebCallbackPtr = std::shared_ptr<WebCallback>;

class WebConn : public CommandLink {
public:
    WebConn(std::string sn, WebCallbackPtr webCallback, std::string webClientId);

    // Hands cmd (or, when commands are queued, the queue instead) to the callback and gives
    // its answer unchanged; with apply_sending false the command is queued and the answer is
    // an OK result with data 0.
    Value send(const Value& cmd, const Value& rspType, const Value& apply_sending);
    // As send, for device code: an answer that is not a result becomes an error result.
    RetPtr sendCmd(const Value& cmd, const Value& rspType, const Value& apply_sending) override;
    // Typed commands for device code: each is handed to the callback at once (with whatever
    // the script queued before it); the pause does not apply.
    Reply exchange(std::string_view command, RspType kind, Pause pause) override;
    Reply exchangeBytes(std::string_view command, RspType kind, Pause pause) override;
    // Sends "conn_param:<whole seconds>"; TypeError for a value that is not a number.
    void setConnTimeout(const Value& timeout) override;
    void setWebCallback(WebCallbackPtr webCallback);

    const std::string sn;
    WebCallbackPtr webCallback() const;
    const std::string webClientId;
    std::vector<Value> batchCommands() const;
    // The held callback and queue themselves, for the interpreter's garbage collector, which
    // runs while no other thread uses the connection.
    const WebCallbackPtr& heldCallback() const { return web_callback_; }
    const std::vector<Value>& heldQueue() const { return batchCmdList_; }
    // Drops the callback and the queue (breaking reference cycles through them).
    void clear();

    std::string typeName() const override { return "_webConn"; }

private:
    mutable std::recursive_mutex mutex_;
    WebCallbackPtr web_callback_;
    std::vector<Value> batchCmdList_;
};
using WebConnPtr = std::shared_ptr<WebConn>;

class QRNWebCommService : public support::Object {
public:
    // Without a client id (the top-level service given a web callback alone) the service still
    // keeps its callback, but makes no connection: a connection needs a client id.
    QRNWebCommService(WebCallbackPtr webCallback, std::optional<std::string> webClientId);

    void setWebCallback(WebCallbackPtr webCallback);
    // A new connection for sn, replacing the one the table held; TypeError without a client id.
    WebConnPtr initDeviceConn(const std::string& sn);
    WebConnPtr connectionOf(const std::string& sn) const;
    WebCallbackPtr webCallback() const;
    const std::optional<std::string>& webClientId() const { return webClientId_; }
    std::vector<std::pair<std::string, WebConnPtr>> connections() const;
    // Drops the callback and the table (breaking reference cycles through the callback).
    void clear();
    const WebCallbackPtr& heldCallback() const { return webCallback_; }
    const std::vector<std::pair<std::string, WebConnPtr>>& heldTable() const { return devConn_; }

    std::string typeName() const override { return "QRNWebCommService"; }

private:
    support::Logger logger_{"Comm"};
    mutable std::mutex mutex_;
    WebCallbackPtr webCallback_;
    std::optional<std::string> webClientId_;
    std::vector<std::pair<std::string, WebConnPtr>> devConn_;
};

}  // namespace quelvor::linkhub
