// RestEmailSource: the OAuth2 token client as the token events see it.
#pragma once

#include "NetRestEmail.h"
#include "security/OAuthTokenEvents.h"

// Forwards each IOAuthTokenSource call to a TNetRestEmail held by reference, so that object must
// outlive this adapter.
class RestEmailSource : public IOAuthTokenSource {
public:
    explicit RestEmailSource(TNetRestEmail &rest, QObject *window) : m_rest(rest), m_window(window) {}
    // The stored window goes with every token request, interactive or not.
    bool GetNewToken(bool allowInteractive) override { return m_rest.GetNewToken(allowInteractive, m_window); }
    QString AccToken() const override { return m_rest.AccToken(); }
    QDateTime AccExpireDT() const override { return m_rest.AccExpireDT(); }
    QString NewAccEmail() const override { return m_rest.NewAccEmail(); }
    // RefrToken is read as a field of the client, not through a call.
    QString RefrToken() const override { return m_rest.RefrToken; }
    QString LastError() const override { return m_rest.LastError(); }
    int LastErrCode() const override { return m_rest.LastErrCode(); }

private:
    TNetRestEmail &m_rest;
    QObject *m_window;
};
