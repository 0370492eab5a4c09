/*
 * Carries device commands to a callback supplied by the web front end instead of over a local
 * link. QRNWebCommService holds the callback and client id and makes one WebConn per serial
 * number, each with its own share of the callback. A WebConn either sends a command straight to
 * the callback or, with apply_sending false, queues it and hands the whole queue over on the next
 * sending call. Both classes guard their state with a mutex, and clear() on either drops the
 * callback and its collection.
 */
#include "linkhub/web.h"

#include <algorithm>

#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::linkhub {

WebConn::WebConn(std::string sn_, WebCallbackPtr webCallback, std::string web_client_id_)
    : sn(std::move(sn_)),
      webClientId(std::move(web_client_id_)),
      web_callback_(std::move(webCallback)) {}

WebCallbackPtr WebConn::webCallback() const {
    std::lock_guard lock(mutex_);
    return web_callback_;
}

std::vector<Value> WebConn::batchCommands() const {
    std::lock_guard lock(mutex_);
    return batchCmdList_;
}

// The callback and queue are moved out under the lock and destroyed when this method returns,
// after the lock has been released.
void WebConn::clear() {
    WebCallbackPtr callback;
    std::vector<Value> queue;
    {
        std::lock_guard lock(mutex_);
        callback = std::move(web_callback_);
        queue.swap(batchCmdList_);
    }
}

void WebConn::setWebCallback(WebCallbackPtr webCallback) {
    std::lock_guard lock(mutex_);
    web_callback_ = std::move(webCallback);
}

namespace {
Value callBack(const WebCallbackPtr& cb, const std::string& sn, const Value& cmd,
               const Value& rspType) {
    // A missing callback raises the TypeError Python gives for calling None.
    if (!cb) throw TypeError("'NoneType' object is not callable");
    return cb->call(sn, cmd, rspType);
}

Value handQueue(const WebCallbackPtr& cb, const std::string& sn, const Value& queue,
                const Value& rspType) {
    if (!cb) throw TypeError("'NoneType' object is not callable");
    return cb->handOverQueue(sn, queue, rspType);
}
}  // namespace

Value WebConn::send(const Value& cmd, const Value& rspType, const Value& apply_sending) {
    std::unique_lock lock(mutex_);
    if (!apply_sending.truthy()) {
        batchCmdList_.push_back(cmd);
        return Value(commonkit::okRet(0));
    }
    WebCallbackPtr cb = web_callback_;
    if (!batchCmdList_.empty()) {
        // The queue goes instead of cmd; it is emptied only once the callback has returned, so
        // a callback that fails leaves the commands queued.
        Value queue(support::List(batchCmdList_.begin(), batchCmdList_.end()));
        std::size_t handed = batchCmdList_.size();
        // The lock is released around the callback, so the callback can reach this connection, for
        // instance to queue more commands, without waiting on it.
        lock.unlock();
        Value answer = handQueue(cb, sn, queue, rspType);
        lock.lock();
        // Only the first `handed` entries are erased, so commands queued while the lock was free
        // stay for the next send. min guards against a queue that shrank meanwhile, say through
        // clear().
        batchCmdList_.erase(batchCmdList_.begin(),
                            batchCmdList_.begin() + static_cast<std::ptrdiff_t>(
                                                        std::min(handed, batchCmdList_.size())));
        return answer;
    }
    lock.unlock();
    return callBack(cb, sn, cmd, rspType);
}

Reply WebConn::exchange(std::string_view command, RspType kind, Pause) {
    // Goes through sendCmd with apply_sending true, so an answer that is not a result becomes an
    // error result before Reply converts it.
    return Reply::fromRet(*sendCmd(Value(command), Value(kind), Value(true)));
}

Reply WebConn::exchangeBytes(std::string_view command, RspType kind, Pause) {
    return Reply::fromRet(
        *sendCmd(Value(support::Bytes{std::string(command)}), Value(kind), Value(true)));
}

RetPtr WebConn::sendCmd(const Value& cmd, const Value& rspType, const Value& apply_sending) {
    Value answer = send(cmd, rspType, apply_sending);
    // Only an object that is a RetType passes through; any other answer becomes an ERROR result
    // quoting its repr.
    if (answer.isObject()) {
        if (auto ret = std::dynamic_pointer_cast<RetType>(answer.asObject())) return ret;
    }
    return commonkit::makeRet(RetCode::ERROR,
                              "Web callback gave no result: " + support::repr(answer));
}

void WebConn::setConnTimeout(const Value& timeout) {
    // "%d" % timeout: numbers lose their fraction, anything else is a TypeError.
    std::string text = support::percentFormat("conn_param:%d", {timeout});
    // The callback's answer is discarded.
    send(Value(text), Value(RspType::RSP_NONE), Value(true));
}

QRNWebCommService::QRNWebCommService(WebCallbackPtr webCallback,
                                     std::optional<std::string> webClientId)
    : webCallback_(std::move(webCallback)), webClientId_(std::move(webClientId)) {}

void QRNWebCommService::setWebCallback(WebCallbackPtr webCallback) {
    std::lock_guard lock(mutex_);
    webCallback_ = std::move(webCallback);
}

WebConnPtr QRNWebCommService::initDeviceConn(const std::string& sn) {
    std::lock_guard lock(mutex_);
    // Checked before the table is touched, so a service without a client id leaves its table
    // unchanged.
    if (!webClientId_)
        throw TypeError("_webConn() argument 'web_client_id' must be str, not NoneType");
    auto conn = std::make_shared<WebConn>(sn, webCallback_ ? webCallback_->share() : nullptr,
                                          *webClientId_);
    auto it =
        std::find_if(devConn_.begin(), devConn_.end(), [&](auto& e) { return e.first == sn; });
    if (it != devConn_.end()) devConn_.erase(it);
    devConn_.emplace_back(sn, conn);
    return conn;
}

WebCallbackPtr QRNWebCommService::webCallback() const {
    std::lock_guard lock(mutex_);
    return webCallback_;
}

std::vector<std::pair<std::string, WebConnPtr>> QRNWebCommService::connections() const {
    std::lock_guard lock(mutex_);
    return devConn_;
}

void QRNWebCommService::clear() {
    WebCallbackPtr callback;
    std::vector<std::pair<std::string, WebConnPtr>> table;
    {
        std::lock_guard lock(mutex_);
        callback = std::move(webCallback_);
        table.swap(devConn_);
    }
}

WebConnPtr QRNWebCommService::connectionOf(const std::string& sn) const {
    std::lock_guard lock(mutex_);
    // Linear search; gives nullptr when no connection for sn exists.
    for (const auto& [key, conn] : devConn_)
        if (key == sn) return conn;
    return nullptr;
}

}  // namespace quelvor::linkhub
