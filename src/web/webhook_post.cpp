#include "web/webhook_post.h"

#include "text/mask_secrets.h"

namespace tarvelo {

std::string MaskWebhookUrl(std::string_view url)
{
    return MaskUrlSecrets(url);
}

}  // namespace tarvelo
