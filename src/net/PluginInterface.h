#ifndef YOX_NET_PLUGININTERFACE_H
#define YOX_NET_PLUGININTERFACE_H

class RakPeerInterface;

// What a peer knows of a plugin attached to it: the plugin sends through
// that peer. The peer forgets its plugins when it is destroyed, so a plugin
// that outlives its peer sends nothing.
class PluginInterface
{
public:
	RakPeerInterface *GetPeer() const { return peer; }

private:
	friend class RakPeerInterface;
	RakPeerInterface *peer = nullptr;
};

#endif
